% KELVO_SEED  Seed the random sequence that kelvo's training draws from.
%
%   kelvo_seed(seed)
%
%   Seeds the C library's random sequence (srand) with seed, an integer
%   from 0 to 2^32-1. kelvo draws the order in which training visits the
%   instances from that sequence and never seeds it itself, so that two
%   identical calls in one session may differ slightly; after
%   kelvo_seed(s), the next kelvo call's results are those of every other
%   session that calls kelvo_seed(s) before the same call.
%
%   With the GNU C library (Linux), kelvo(...) right after kelvo_seed(s)
%   gives, bit for bit, the alpha, beta, pre_value and pre of Python's
%   kelvo.KelvoClassifier(random_state=s).fit on the same data (the same
%   lambda, mu, theta and kernel; the training instances as the rows of X,
%   the labels as classes 1..K). Other C libraries draw other sequences.
%
%   kelvo_seed itself is the compiled module kelvo_seed.mex (built with
%   kelvo by make.m or "make mex"); this file only carries its help text.
%
%   Example
%     addpath('data');
%     [y, X] = load_iris();
%     kelvo_seed(7);
%     [acc1, pre1] = kelvo(y, X, y, X, [1 1 0.5], '-k 2 -q');
%     kelvo_seed(7);
%     [acc2, pre2] = kelvo(y, X, y, X, [1 1 0.5], '-k 2 -q');
%     isequal(pre1, pre2)   % true
%
%   See also KELVO, KELVO_CV.
