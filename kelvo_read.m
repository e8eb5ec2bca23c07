% KELVO_READ  Read a sparse text data file into what kelvo takes.
%
%   [label, instance] = kelvo_read(filename)
%   [label, instance] = kelvo_read(filename, num_features)
%
%   Reads a file with one instance per line,
%       label index:value index:value ...
%   the format of the common sparse data collections, into an m x 1 double
%   column label and a d x m sparse double matrix instance, one column per
%   line: exactly the training_label/training_instance (or testing_...)
%   inputs of kelvo. kelvo_read itself is the compiled module
%   kelvo_read.mex (build it with make.m or "make mex"); this file only
%   carries its help text.
%
%   Inputs
%     filename      name of the text file
%     num_features  optional: the row count d of instance; a larger feature
%                   index in the file is then an error. Without it, d is
%                   the largest feature index in the file.
%
%   The file
%     Labels are numbers such as 1, +1, -1, 2.5 or 1e1. Feature indices
%     start at 1 and ascend within a line; values are decimal numbers.
%     Tokens are separated by spaces or tabs; lines may end in CRLF; a "#"
%     starts a comment that runs to the end of its line; "qid:n" tokens are
%     skipped; empty lines and comment lines hold no instance. Every value
%     is read as the nearest double, so a file written by kelvo_write reads
%     back to the same bits. Entries written with the value 0 are kept as
%     stored entries.
%
%   Errors
%     A fault prints one line naming the file, the line number and what is
%     wrong, for example
%       Error: train.svm, line 12: feature index 3 after 5 (indices must ascend)
%     and both outputs are then empty (0 x 0); nothing read so far is
%     returned. Labels and values must be finite and within the range of a
%     double; feature indices must be at most 2147483647.
%
%   Example
%     [y, X] = kelvo_read('train.svm');
%     [yt, Xt] = kelvo_read('test.svm', rows(X));
%     acc = kelvo(y, X, yt, Xt, [1, 1, 0.5]);
%
%   See also kelvo_write, kelvo.
