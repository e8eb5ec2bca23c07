function make()
% MAKE  Build kelvo's MEX functions with the host's own MEX compiler.
%   Run "make" in Octave or MATLAB (from any folder); every function listed
%   in gateway/modules.txt whose entry file exists (kelvo, and kelvo_read,
%   kelvo_write and kelvo_predict where present) is written beside this
%   file, as NAME.mex in Octave and with MATLAB's own MEX extension in
%   MATLAB. Add that folder to the path to use them.
%
%   The core sources are compiled once; each function links them with its
%   own entry file. Octave builds with mkoctfile --mex and includes the
%   adapter that supplies the 64-bit-index host operations under the names
%   the module calls; MATLAB provides those operations itself, and its mex
%   command links its own mexfilerequiredapiversion into every module, so
%   the MATLAB build leaves ours out.
%
%   The core's folders and the flags come from compile.txt, the list that
%   the CMake and Python builds read too: its C++ standard and the flags the
%   bits depend on (no contraction into fused multiply-adds, no value-changing
%   optimisation), and in Octave its release optimisation; MATLAB's mex
%   keeps its own optimisation flags.
%
%   On Windows, MATLAB builds with its supported MinGW-w64 compiler (run
%   "mex -setup C++" once to choose it) and writes NAME.mexw64. That build
%   holds the baseline code only; the modules of "make windows" (in
%   kelvo-<version>-win64.zip) also hold the AVX2 copy and pick one at run
%   time.
  root = fileparts(mfilename('fullpath'));
  modules = mex_modules(root);
  if isempty(modules)
    error('make: no entry file of gateway/modules.txt exists');
  end
  settings = compile_settings(root);
  sources = core_sources(root, setting(settings, 'core'));
  % The standard and what the bits depend on; Octave's flags are replaced,
  % so its build adds the release optimisation too.
  standard = ['-std=c++' strjoin(setting(settings, 'standard'), '')];
  bits = setting(settings, 'bits');
  work = tempname();
  mkdir(work);
  try
    if exist('OCTAVE_VERSION', 'builtin')
      adapter = fullfile(root, 'hosts', 'octave', 'octave_adapter.cpp');
      flags = [{standard}, setting(settings, 'optimise'), bits];
      build_in_octave(root, work, modules, [sources, {adapter}], strjoin(flags, ' '));
    else
      build_in_matlab(root, work, modules, sources, strjoin([{standard}, bits], ' '));
    end
    failure = [];
  catch failure
  end
  remove_folder(work);
  if ~isempty(failure)
    rethrow(failure);
  end
end

% The functions of gateway/modules.txt whose entry file exists, as a struct
% array with fields name (the function) and entry (the entry file's path).
function modules = mex_modules(root)
  entries = listed_entries(root);
  modules = struct('name', {}, 'entry', {});
  for k = 1:size(entries, 1)
    entry = fullfile(root, entries{k, 2});
    if exist(entry, 'file') == 2
      modules(end + 1) = struct('name', entries{k, 1}, 'entry', entry);
    end
  end
end

% Every line of gateway/modules.txt as {name, entry file relative to root}.
function entries = listed_entries(root)
  lines = list_lines(fullfile(root, 'gateway', 'modules.txt'));
  entries = cell(0, 2);
  for k = 1:numel(lines)
    fields = regexp(lines{k}, '\s+', 'split');
    if numel(fields) ~= 2
      error('make: gateway/modules.txt: cannot read the line "%s"', lines{k});
    end
    entries(end + 1, :) = {fields{1}, strrep(fields{2}, '/', filesep)};
  end
end

% compile.txt as a struct: each setting's name a field holding its words
% (a cell row of strings).
function settings = compile_settings(root)
  lines = list_lines(fullfile(root, 'compile.txt'));
  settings = struct();
  for k = 1:numel(lines)
    words = regexp(lines{k}, '\s+', 'split');
    settings.(words{1}) = words(2:end);
  end
end

% The lines of the list file path, trimmed; blank lines and lines starting
% with # are skipped.
function lines = list_lines(path)
  text = regexp(fileread(path), '\r?\n', 'split');
  lines = {};
  for k = 1:numel(text)
    line = strtrim(text{k});
    if ~isempty(line) && line(1) ~= '#'
      lines{end + 1} = line;
    end
  end
end

% The words of setting name, which compile.txt must give.
function words = setting(settings, name)
  if ~isfield(settings, name) || isempty(settings.(name))
    error('make: compile.txt has no setting "%s"', name);
  end
  words = settings.(name);
end

% Every C++ source of the core folders that is no listed entry file, as
% full paths.
function sources = core_sources(root, folders)
  entries = listed_entries(root);
  entry_paths = cellfun(@(e) fullfile(root, e), entries(:, 2)', ...
                        'UniformOutput', false);
  sources = {};
  for k = 1:numel(folders)
    folder = fullfile(root, strrep(folders{k}, '/', filesep));
    if exist(folder, 'dir') ~= 7
      error('make: compile.txt: the core folder %s does not exist', folders{k});
    end
    listing = dir(fullfile(folder, '*.cpp'));
    names = sort({listing.name});
    for n = 1:numel(names)
      path = fullfile(folder, names{n});
      if ~any(strcmp(path, entry_paths))
        sources{end + 1} = path;
      end
    end
  end
end

% mkoctfile writes its object files into the current folder: compile in
% the temporary folder so that none are left behind.
function build_in_octave(root, work, modules, sources, flags)
  saved_flags = getenv('CXXFLAGS');
  saved_folder = pwd();
  setenv('CXXFLAGS', flags);
  try
    cd(work);
    objects = cell(1, numel(sources));
    for k = 1:numel(sources)
      % Sources of two folders may share a name: number the objects.
      [~, base] = fileparts(sources{k});
      objects{k} = fullfile(work, sprintf('%02d_%s.o', k, base));
      run_mkoctfile('-c', ['-I' root], sources{k}, '-o', objects{k});
    end
    for k = 1:numel(modules)
      output = fullfile(root, [modules(k).name '.mex']);
      run_mkoctfile(['-I' root], '-o', output, objects{:}, modules(k).entry);
      printf('make: built %s\n', output);
    end
    failure = [];
  catch failure
  end
  cd(saved_folder);
  setenv('CXXFLAGS', saved_flags);
  if ~isempty(failure)
    rethrow(failure);
  end
end

function run_mkoctfile(varargin)
  [text, status] = mkoctfile('--mex', varargin{:});
  if ~isempty(text)
    printf('%s', text);
  end
  if status ~= 0
    error('make: mkoctfile failed with status %d', status);
  end
end

% The objects of each folder go to a folder of their own, since mex names
% them after their source alone. bits: the flags added to mex's own.
function build_in_matlab(root, work, modules, sources, bits)
  flags = {'-largeArrayDims', ['CXXFLAGS=$CXXFLAGS ' bits], ...
           '-DKELVO_NO_API_VERSION_EXPORT', ['-I' root]};
  objects = {};
  for k = 1:numel(sources)
    [folder, base] = fileparts(sources{k});
    [~, folder_name] = fileparts(folder);
    outdir = fullfile(work, folder_name);
    if exist(outdir, 'dir') ~= 7
      mkdir(outdir);
    end
    mex(flags{:}, '-c', sources{k}, '-outdir', outdir);
    listing = [dir(fullfile(outdir, [base '.o'])), ...
               dir(fullfile(outdir, [base '.obj']))];
    objects{end + 1} = fullfile(outdir, listing(1).name);
  end
  % libut has utIsInterruptPending, the poll for Ctrl-C. On Windows
  % (MinGW-w64, chosen with mex -setup C++) MATLAB ships no MinGW import
  % library of it: the linker reads the exports of libut.dll itself, in
  % MATLAB's bin folder.
  libut = {'-lut'};
  if ispc()
    libut = {['-L' fullfile(matlabroot(), 'bin', 'win64')], '-lut'};
  end
  for k = 1:numel(modules)
    mex(flags{:}, objects{:}, modules(k).entry, libut{:}, '-outdir', root, ...
        '-output', modules(k).name);
    fprintf('make: built %s in %s\n', modules(k).name, root);
  end
end

function remove_folder(folder)
  if exist('OCTAVE_VERSION', 'builtin')
    confirm_recursive_rmdir(false, 'local');
  end
  rmdir(folder, 's');
end
