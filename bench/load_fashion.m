% Reads the first n images of one half ('train' or 'test') of the data that
% bench/prepare_data.py wrote to folder: labels, an n x 1 double column of
% classes 1..10, and instances, a 784 x n sparse matrix of pixels k / 255.
function [labels, instances] = load_fashion(folder, half, n)
  pixels = 784;
  fid = fopen(fullfile(folder, [half '_labels.u8']), 'r');
  labels = fread(fid, n, 'uint8=>double');
  fclose(fid);
  fid = fopen(fullfile(folder, [half '_images.u8']), 'r');
  bytes = fread(fid, [pixels, n], 'uint8=>uint8');
  fclose(fid);
  if numel(labels) ~= n || columns(bytes) ~= n
    error('load_fashion: %s holds fewer than %d images', half, n);
  end
  % Column by column keeps the dense double copy small.
  instances = sparse(pixels, 0);
  step = 5000;
  for first = 1:step:n
    last = min(n, first + step - 1);
    instances = [instances, sparse(double(bytes(:, first:last)) / 255)];
  end
end
