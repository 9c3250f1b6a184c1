"""The stub of the compiled core declares what the core has, with the core's parameter names, and
the package's public functions are documented."""

import ast
import inspect
import pathlib
import re

import tesel
from tesel import _tesel

STUB = pathlib.Path(tesel.__file__).with_name("_tesel.pyi")


def stub_functions():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}


def test_the_stub_declares_every_function_of_the_core_with_its_parameters():
    declared = stub_functions()
    actual = {n for n in dir(_tesel) if not n.startswith("_")}
    assert set(declared) == actual
    for name, node in declared.items():
        signature = getattr(_tesel, name).__nb_signature__[0][0]
        names = re.findall(r"[(,]\s*(\w+)\s*:", signature)
        assert [a.arg for a in node.args.args] == names, name
        assert ast.get_docstring(node), name


def test_every_public_function_is_documented_and_typed():
    for name in tesel.__all__:
        obj = getattr(tesel, name)
        assert inspect.getdoc(obj), name
        if inspect.isfunction(obj):
            hints = inspect.signature(obj)
            assert hints.return_annotation is not inspect.Signature.empty, name
            assert all(
                p.annotation is not inspect.Parameter.empty for p in hints.parameters.values()
            ), name


def test_the_version_is_the_projects_one():
    cmake = (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    project = re.search(r"project\(Tesel\s+VERSION\s+([0-9.]+)", cmake).group(1)
    assert tesel.__version__ == project
