function make()
% MAKE  Build the kelvo modules with the host's own MEX compiler.
%   Run "make" in Octave or MATLAB (from any folder); the modules kelvo and
%   kelvo_predict are written beside this file, as kelvo.mex and
%   kelvo_predict.mex in Octave and with MATLAB's own MEX extension in
%   MATLAB. Add that folder to the path to use them.
%
%   Octave builds with mkoctfile --mex and includes the adapter that supplies
%   the 64-bit-index host operations under the names the module calls;
%   MATLAB provides those operations itself.
%
%   Results must be the plain evaluation of every expression, so the flags
%   ask for C++17, -O3 and no contraction into fused multiply-adds.
  root = fileparts(mfilename('fullpath'));
  modules = module_list();
  core = core_sources(root, modules(:, 2));
  for k = 1:size(modules, 1)
    [name, entry] = modules{k, :};
    sources = [core, {fullfile(root, entry)}];
    if exist('OCTAVE_VERSION', 'builtin')
      build_in_octave(root, name, [sources, {fullfile(root, 'hosts', 'octave', 'octave_adapter.cpp')}]);
    else
      build_in_matlab(root, name, sources);
    end
  end
end

% Each module: its function name and the entry file that holds its
% mexFunction.
function modules = module_list()
  modules = {
    'kelvo',         fullfile('gateway', 'entry.cpp')
    'kelvo_predict', fullfile('gateway', 'predict_entry.cpp')
  };
end

% Every C++ source of the console sinks, the gateway, the problem data and
% the solver but the entry files: every module links all of them.
function sources = core_sources(root, entries)
  sources = {};
  folders = {'console', 'gateway', 'problem', 'solver'};
  for k = 1:numel(folders)
    listing = dir(fullfile(root, folders{k}, '*.cpp'));
    names = sort({listing.name});
    for n = 1:numel(names)
      relative = fullfile(folders{k}, names{n});
      if ~any(strcmp(relative, entries))
        sources{end + 1} = fullfile(root, relative);
      end
    end
  end
end

% mkoctfile writes its object files into the current folder: compile in a
% temporary folder so that none are left behind.
function build_in_octave(root, name, sources)
  output = fullfile(root, [name '.mex']);
  saved_flags = getenv('CXXFLAGS');
  saved_folder = pwd();
  work = tempname();
  mkdir(work);
  setenv('CXXFLAGS', '-std=c++17 -O3 -ffp-contract=off -fno-fast-math');
  try
    cd(work);
    [text, status] = mkoctfile('--mex', ['-I' root], '-o', output, sources{:});
    failure = [];
  catch failure
  end
  cd(saved_folder);
  setenv('CXXFLAGS', saved_flags);
  confirm_recursive_rmdir(false, 'local');
  rmdir(work, 's');
  if ~isempty(failure)
    rethrow(failure);
  end
  if ~isempty(text)
    printf('%s', text);
  end
  if status ~= 0
    error('make: mkoctfile failed with status %d', status);
  end
  printf('make: built %s\n', output);
end

function build_in_matlab(root, name, sources)
  mex('-largeArrayDims', ...
      'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math', ...
      ['-I' root], sources{:}, '-outdir', root, '-output', name);
  fprintf('make: built %s in %s\n', name, root);
end
