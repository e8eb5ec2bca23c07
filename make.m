function make()
% MAKE  Build the kelvo module with the host's own MEX compiler.
%   Run "make" in Octave or MATLAB (from any folder); the module is written
%   beside this file, as kelvo.mex in Octave and with MATLAB's own MEX
%   extension in MATLAB. Add that folder to the path to use kelvo.
%
%   Octave builds with mkoctfile --mex and includes the adapter that supplies
%   the 64-bit-index host operations under the names the module calls;
%   MATLAB provides those operations itself.
%
%   Results must be the plain evaluation of every expression, so the flags
%   ask for C++17, -O3 and no contraction into fused multiply-adds.
  root = fileparts(mfilename('fullpath'));
  sources = module_sources(root);
  if exist('OCTAVE_VERSION', 'builtin')
    build_in_octave(root, [sources, {fullfile(root, 'hosts', 'octave', 'octave_adapter.cpp')}]);
  else
    build_in_matlab(root, sources);
  end
end

% Every C++ source of the console sinks, the gateway, the problem data and
% the solver.
function sources = module_sources(root)
  sources = {};
  folders = {'console', 'gateway', 'machine', 'problem', 'solver'};
  for k = 1:numel(folders)
    listing = dir(fullfile(root, folders{k}, '*.cpp'));
    names = sort({listing.name});
    for n = 1:numel(names)
      sources{end + 1} = fullfile(root, folders{k}, names{n});
    end
  end
end

% mkoctfile writes its object files into the current folder: compile in a
% temporary folder so that none are left behind.
function build_in_octave(root, sources)
  output = fullfile(root, 'kelvo.mex');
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

function build_in_matlab(root, sources)
  mex('-largeArrayDims', ...
      'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math', ...
      ['-I' root], sources{:}, '-lut', '-outdir', root, '-output', 'kelvo');
  fprintf('make: built kelvo in %s\n', root);
end
