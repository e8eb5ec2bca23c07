"""The README's Python session runs as it is written (its >>> lines, as a
doctest)."""
import doctest
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def python_section():
    with open(os.path.join(ROOT, "README.md")) as readme:
        text = readme.read()
    start = text.index("\n## Python\n")
    end = text.index("\n## ", start + 1)
    return text[start:end]


def test_readme_session_runs():
    section = python_section()
    test = doctest.DocTestParser().get_doctest(section, {}, "README Python", None, 0)
    assert test.examples, "no >>> lines in the README's Python section"
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.failures == 0
