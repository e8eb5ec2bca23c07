function [labels, instances, class_names] = load_iris(file)
% LOAD_IRIS  The bundled iris measurements in the form kelvo takes.
%   [labels, instances] = load_iris() reads data/iris.csv beside this file
%   and returns labels, a 150x1 column of class numbers 1..3, and
%   instances, a 4x150 sparse matrix with one column per flower (rows:
%   sepal length, sepal width, petal length, petal width, in cm).
%   [labels, instances, class_names] = load_iris() also returns the names
%   of classes 1..3 as a cell array.
%   load_iris(file) reads another file of the same layout.
%
%   The file's first line holds the instance count, the feature count and
%   the class names; each further line holds the four measurements and a
%   0-based class number.
  if nargin < 1
    file = fullfile(fileparts(mfilename('fullpath')), 'iris.csv');
  end
  fid = fopen(file, 'r');
  if fid < 0
    error('load_iris: cannot open %s', file);
  end
  header = strtrim(fgetl(fid));
  fclose(fid);
  fields = strsplit(header, ',');
  class_names = fields(3:end);

  table = dlmread(file, ',', 1, 0);
  labels = table(:, end) + 1;
  instances = sparse(table(:, 1:end-1)');
end
