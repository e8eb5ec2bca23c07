% KELVO_WRITE  Write labels and instances to a sparse text data file.
%
%   kelvo_write(filename, label, instance)
%
%   Writes one line per column of instance,
%       label index:value index:value ...
%   with the stored entries of that column (feature index = row number) and
%   every number in 17 significant digits, so that kelvo_read gives back the
%   same bits, -0, subnormal and huge values included. kelvo_write itself is
%   the compiled module kelvo_write.mex (build it with make.m or
%   "make mex"); this file only carries its help text.
%
%   Inputs
%     filename  name of the file to write; an existing file is replaced
%     label     m x 1 full double column of finite numbers (any sign)
%     instance  d x m sparse double matrix of finite values, one column per
%               instance, as kelvo takes it
%
%   The file is written under a temporary name beside filename
%   (filename.part0, ...) and renamed to filename once complete: a failed
%   write leaves no partial file and any old file under that name as it
%   was. The row count d is not recorded in the file; give it to kelvo_read
%   as num_features when the last rows may be empty.
%
%   Errors
%     The inputs are checked as kelvo checks a training set (double, sparse
%     instance, full label column, matching lengths, finite values, counts
%     below 2^31), except that labels may be any finite number. A refused
%     input or a file that cannot be written prints one line starting with
%     "Error: " and writes nothing.
%
%   Example
%     [y, X] = kelvo_read('train.svm');
%     kelvo_write('copy.svm', y, X);
%
%   See also kelvo_read, kelvo.
