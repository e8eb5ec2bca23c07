function ok = check(name, condition, why)
  % Prints "PASS name" when condition holds, "FAIL name: why" otherwise,
  % and returns whether it held. A condition holds when it is a non-empty
  % logical or numeric array whose every element is non-zero and not NaN.
  if nargin < 3
    why = 'condition is false';
  end
  ok = (islogical(condition) || isnumeric(condition)) && ...
       ~isempty(condition) && all(condition(:) ~= 0 & ~isnan(condition(:)));
  if ok
    printf('PASS %s\n', name);
  else
    printf('FAIL %s: %s\n', name, why);
  end
end
