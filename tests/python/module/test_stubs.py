"""The type stub describes the module exactly: every function, class, method and
property in both directions, with the runtime's parameter names, order, kinds and
defaults (read from the text signatures) and the runtime's docstrings."""

import ast
import importlib.util
import inspect
import pathlib

import pytest

import kesto_accounting as dp

STUB_PATH = pathlib.Path(__file__).resolve().parents[3] / "python" / "kesto_accounting.pyi"
STUB = ast.parse(STUB_PATH.read_text(encoding="utf-8"))

# Operators the stub declares; their runtime slot wrappers carry CPython's generic
# signatures and docstrings, so only their presence is checked.
OPERATORS = {"__mul__", "__rmul__", "__or__", "__eq__", "__hash__"}


def definitions(body):
    return {node.name: node for node in body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}


STUB_MODULE = definitions(STUB.body)
RUNTIME_MODULE = {name: obj for name, obj in vars(dp).items() if not name.startswith("__")}
CLASSES = [name for name, obj in RUNTIME_MODULE.items() if isinstance(obj, type)]
FUNCTIONS = [name for name in RUNTIME_MODULE if name not in CLASSES]


def public(names):
    return {name for name in names if not name.startswith("_")}


def is_property(node):
    return any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)


def stub_class(name):
    node = STUB_MODULE.get(name)
    assert isinstance(node, ast.ClassDef), f"class {name} missing from the stub"
    return definitions(node.body)


MEMBERS = [
    (cls, member)
    for cls in CLASSES
    for member in sorted(public(vars(RUNTIME_MODULE[cls])))
]


def stub_parameters(node):
    """(name, kind, default repr) per parameter, as inspect would report them."""
    args = node.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    kinds = [inspect.Parameter.POSITIONAL_ONLY] * len(args.posonlyargs)
    kinds += [inspect.Parameter.POSITIONAL_OR_KEYWORD] * len(args.args)
    params = [
        (arg.arg, kind, None if default is None else repr(ast.literal_eval(default)))
        for arg, kind, default in zip(positional, kinds, defaults)
    ]
    for arg, default in zip(args.kwonlyargs, args.kw_defaults):
        params.append(
            (arg.arg, inspect.Parameter.KEYWORD_ONLY, None if default is None else repr(ast.literal_eval(default)))
        )
    assert args.vararg is None and args.kwarg is None, node.name
    return params


def runtime_parameters(obj):
    return [
        (p.name, p.kind, None if p.default is inspect.Parameter.empty else repr(p.default))
        for p in inspect.signature(obj).parameters.values()
    ]


def without_self_kind(params):
    # A method's self is bound by the call, so how it could be passed is irrelevant.
    (name, _, default), *rest = params
    return [(name, None, default), *rest]


def assert_same_doc(runtime_doc, node, what):
    assert runtime_doc is not None, f"{what} has no runtime docstring"
    assert ast.get_docstring(node) == inspect.cleandoc(runtime_doc), f"{what}: stub docstring differs"


def test_stub_and_module_define_the_same_names():
    assert sorted(public(STUB_MODULE)) == sorted(RUNTIME_MODULE)
    for name in CLASSES:
        assert isinstance(STUB_MODULE[name], ast.ClassDef), name
    for name in FUNCTIONS:
        assert isinstance(STUB_MODULE[name], ast.FunctionDef), name


@pytest.mark.parametrize("cls", CLASSES)
def test_stub_class_has_the_runtime_members(cls):
    runtime = vars(RUNTIME_MODULE[cls])
    stub = stub_class(cls)
    assert sorted(public(stub)) == sorted(public(runtime))
    private = {name for name in stub if name.startswith("_")}
    assert private <= set(runtime), f"stub declares {sorted(private - set(runtime))} that {cls} lacks"
    assert private - {"__new__"} <= OPERATORS, "a new operator needs its check here"


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_signature_and_doc_match_the_stub(name):
    node = STUB_MODULE.get(name)
    assert isinstance(node, ast.FunctionDef), f"{name} missing from the stub"
    obj = RUNTIME_MODULE[name]
    assert stub_parameters(node) == runtime_parameters(obj)
    # The corpus functions carry only their text signature, and no docstring in the stub either.
    if obj.__doc__ is None:
        assert ast.get_docstring(node) is None, f"{name}: stub docstring differs"
    else:
        assert_same_doc(obj.__doc__, node, name)


@pytest.mark.parametrize(("cls", "member"), MEMBERS)
def test_member_signature_and_doc_match_the_stub(cls, member):
    node = stub_class(cls).get(member)
    assert node is not None, f"{cls}.{member} missing from the stub"
    obj = vars(RUNTIME_MODULE[cls])[member]
    if inspect.isgetsetdescriptor(obj):
        assert is_property(node), f"{cls}.{member} is a property at runtime"
        # Properties without a runtime docstring have none in the stub either.
        if obj.__doc__ is None:
            assert ast.get_docstring(node) is None, f"{cls}.{member}: stub docstring differs"
        else:
            assert_same_doc(obj.__doc__, node, f"{cls}.{member}")
    else:
        assert not is_property(node), f"{cls}.{member} is a method at runtime"
        assert without_self_kind(stub_parameters(node)) == without_self_kind(runtime_parameters(obj))
        assert_same_doc(obj.__doc__, node, f"{cls}.{member}")


@pytest.mark.parametrize("cls", CLASSES)
def test_class_doc_matches_the_stub(cls):
    assert_same_doc(RUNTIME_MODULE[cls].__doc__, STUB_MODULE[cls], cls)


def test_config_constructor_parameters_and_defaults_match_the_stub():
    node = stub_class("DiscretizationConfig")["__new__"]
    (cls_name, _, _), *params = stub_parameters(node)
    assert cls_name == "cls"
    runtime = inspect.signature(dp.DiscretizationConfig).parameters
    assert [name for name, _, _ in params] == list(runtime)
    assert all(kind == inspect.Parameter.POSITIONAL_OR_KEYWORD for _, kind, _ in params)
    # The text signature abbreviates some defaults, so the defaults are read off a default instance.
    default = dp.DiscretizationConfig()
    assert {name: value for name, _, value in params} == {name: repr(getattr(default, name)) for name in runtime}


def test_the_committed_stub_is_the_generated_one():
    generator_path = STUB_PATH.parents[1] / "scripts" / "generate_stubs.py"
    module_spec = importlib.util.spec_from_file_location("generate_stubs", generator_path)
    generator = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(generator)
    assert STUB_PATH.read_text(encoding="utf-8") == generator.stub(dp), "run scripts/generate_stubs.py"
