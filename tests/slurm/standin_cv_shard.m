function standin_cv_shard(label, instance, params, options, varargin)
% STANDIN_CV_SHARD  A stand-in for a kelvo_cv share, for the Slurm stage
% until kelvo_cv takes 'shard' and 'save': it takes the same arguments,
% runs the WHOLE grid with kelvo_cv (no sharing of the work) and saves its
% outputs with the share's number [i n] to the 'save' file. It tests the
% cluster, the job array, the dependency and the submitter's plumbing, not
% the sharing of the grid.
  shard = [];
  file = '';
  rest = {};
  for k = 1:2:numel(varargin)
    switch varargin{k}
      case 'shard'
        shard = varargin{k + 1};
      case 'save'
        file = varargin{k + 1};
      otherwise
        rest = [rest, varargin(k:k + 1)];
    end
  end
  if numel(shard) ~= 2 || isempty(file)
    error('standin_cv_shard: needs ''shard'', [i n] and ''save'', file');
  end
  [best, acc_grid, result] = kelvo_cv(label, instance, params, options, ...
                                      rest{:}, 'verbose', false);
  save('-v7', [file '.part'], 'shard', 'best', 'acc_grid', 'result');
  rename([file '.part'], file);
end
