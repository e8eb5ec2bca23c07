function [class, names] = kelvo_classes(label)
% KELVO_CLASSES  Class numbers 1..K for any finite labels.
%
%   [class, names] = kelvo_classes(label)
%
%   kelvo takes class numbers from 1 up; data sets label their classes
%   +1 and -1, 0 to 9, or any other numbers. kelvo_classes numbers the
%   distinct labels in ascending order: the smallest label becomes class 1,
%   the largest class K.
%
%   Inputs
%     label   vector of finite real labels (any numeric or logical type)
%
%   Outputs
%     class   m x 1 double column of class numbers 1..K, one per label
%     names   K x 1 column of the distinct labels, ascending, as doubles:
%             names(class) gives the labels back
%
%   Example: train and predict on +1/-1 labels; the test labels take the
%   training set's numbers, and the predictions are given back as labels:
%     [class, names] = kelvo_classes(y);
%     [~, test_class] = ismember(yt, names);
%     [acc, pre] = kelvo(class, X, test_class, Xt, [1 1 0.5]);
%     predicted = names(pre);
%
%   See also kelvo, kelvo_cv.
  if ~((isnumeric(label) || islogical(label)) && isreal(label) && ...
       (isvector(label) || isempty(label)) && all(isfinite(label(:))))
    error('kelvo_classes: label must be a vector of finite real numbers');
  end
  [names, ~, class] = unique(double(full(label(:))));
  class = class(:);
  names = names(:);
end
