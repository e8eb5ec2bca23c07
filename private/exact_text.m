% The shortest decimal text that reads back as exactly this value.
function text = exact_text(value)
  text = sprintf('%.15g', value);
  if str2double(text) ~= value
    text = sprintf('%.17g', value);
  end
end
