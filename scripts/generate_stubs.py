"""Write the type stub of the ``kesto_accounting`` extension module from the module itself.

Names, order, parameter kinds and defaults come from the runtime's text
signatures, docstrings from the runtime's docstrings; the annotations are the
two tables below. A new function needs its binding and a row in ``RETURNS``
(and one in ``PARAMETERS`` for a parameter name not seen before).

    PYTHONPATH=build/dev python3 scripts/generate_stubs.py           # rewrite python/kesto_accounting.pyi
    PYTHONPATH=build/dev python3 scripts/generate_stubs.py --check   # exit 1 if the file is stale

The file is installed twice by ``pip install .``: beside the module, and as the
stub-only package ``kesto_accounting-stubs``, where PEP 561 tools find it.
"""

from __future__ import annotations

import argparse
import inspect
import pathlib
import sys
import textwrap
from types import ModuleType

STUB_PATH = pathlib.Path(__file__).resolve().parents[1] / "python" / "kesto_accounting.pyi"
LINE_LENGTH = 120

# The type of a parameter by its name, wherever it appears; "function.name" or
# "Class.method.name" where one function gives the name another type.
PARAMETERS = {
    "alpha": "float",
    "base": "Pld",
    "batch_size_max": "int",
    "buf_decay": "list[float]",
    "coefficients": "list[float]",
    "column_norms": "list[float]",
    "config": "DiscretizationConfig",
    "count": "int",
    "dataset_size": "int",
    "delta": "float",
    "discretization": "float",
    "epochs": "int",
    "epsilon": "float",
    "gram": "list[float]",
    "gram_diag": "list[float]",
    "gram_matrix": "list[float]",
    "handle": "int",
    "k": "int",
    "lambda_": "float",
    "log_mass_truncation_bound": "float",
    "lr_weights": "list[float]",
    "max_conv_grid": "int",
    "max_grid_size": "int",
    "max_participations": "int | None",
    "mc_failure_probability": "float",
    "mc_resolution": "float",
    "microbatches": "int",
    "min_sep": "int",
    "momentum": "float",
    "n": "int",
    "n_steps": "int",
    "noise_multiplier": "float",
    "normalized": "bool",
    "num_bins": "int",
    "num_groups": "int",
    "num_samples": "int",
    "other": "Pld",
    "output_scale": "list[float]",
    "p": "float",
    "prior": "float",
    "quantile_noise_std": "float",
    "rate": "float",
    "seed": "int",
    "sensitivity": "float",
    "sigma": "float",
    "strategy_coef": "list[float]",
    "t": "int",
    "tail_mass_truncation": "float",
    "x": "list[float]",}

# The return type of every function and method, and the type of every property.
RETURNS = {
    "Pld.infinity_mass": "float",
    "Pld.mc_failure_probability": "float",
    "Pld.mc_confidence": "float",
    "Pld.mc_resolution": "float",
    "DiscretizationConfig.discretization": "float",
    "DiscretizationConfig.log_mass_truncation_bound": "float",
    "DiscretizationConfig.max_grid_size": "int",
    "DiscretizationConfig.max_conv_grid": "int",
    "DiscretizationConfig.tail_mass_truncation": "float",
    "DiscretizationConfig.seed": "int",
    "DiscretizationConfig.mc_resolution": "float",
    "DiscretizationConfig.mc_failure_probability": "float",
    "DiscretizationConfig.resolved_num_mc_samples": "int",
    "Pld.epsilon_at": "float",
    "Pld.delta_at": "float",
    "Pld.advantage": "float",
    "Pld.beta_at": "float",
    "Pld.risk_at": "float",
    "Pld.compose": "Pld",
    "Pld.self_compose": "Pld",
    "DiscretizationConfig.__new__": "DiscretizationConfig",
    "gaussian_pld": "Pld",
    "eps_delta_pld": "Pld",
    "identity_pld": "Pld",
    "non_private_pld": "Pld",
    "poisson_pld": "Pld",
    "truncated_poisson_gaussian_pld": "Pld",
    "parallel_poisson_gaussian_pld": "Pld",
    "random_allocation_gaussian_pld": "Pld",
    "bnb_mc_pld": "Pld",
    "register_bnb_transcript_corpus": "int",
    "drop_bnb_transcript_corpus": "None",
    "bnb_pld_from_transcript_handle": "Pld",
    "bandmf_b_min_sep_warm_mc_pld": "Pld",
    "register_b_min_sep_transcript_corpus": "int",
    "drop_b_min_sep_transcript_corpus": "None",
    "bandmf_b_min_sep_pld_from_transcript_handle": "Pld",
    "mf_gaussian_pld": "Pld",
    "max_participation_for_linear_fn": "float",
    "minsep_true_max_participations": "int",
    "single_participation_sensitivity": "float",
    "banded_sensitivity": "float",
    "general_sensitivity_upper_bound": "float",
    "fixed_epoch_sensitivity": "float",
    "blt_sensitivity_squared": "float",
    "toeplitz_minsep_sensitivity_squared": "float",
    "lambda_cgd_sensitivity_squared": "float",
    "lambda_cgd_normalized_sensitivity_squared": "float",
    "lambda_cgd_max_column_norm": "float",
    "lambda_cgd_gram_matrix": "list[float]",
    "lambda_cgd_gram_matrix_lr": "NoReturn",
    "bisr_sensitivity_squared": "float",
    "bisr_normalized_sensitivity_squared": "float",
    "bisr_gram_matrix": "list[float]",
    "bisr_gram_matrix_lr": "NoReturn",
    "toeplitz_gram_matrix": "list[float]",
    "bisr_strategy_coefficients": "list[float]",
    "adaclip_sensitivity": "float",
}

# The members with a slot of their own, whose runtime signatures are CPython's generic ones.
OPERATORS = {
    "Pld": ["def __mul__(self, count: int, /) -> Pld: ...", "def __rmul__(self, count: int, /) -> Pld: ...",
            "def __or__(self, other: Pld, /) -> Pld: ..."],
    "DiscretizationConfig": ["def __eq__(self, other: object, /) -> bool: ...", "def __hash__(self) -> int: ..."],
}

MODULE_DOC = '"""Differential-privacy accounting with privacy loss distributions."""'


def docstring(doc: str | None, indent: str) -> str:
    """The docstring block of a definition (or " ..." when the runtime has none), after its colon."""
    if doc is None:
        return " ..."
    text = inspect.cleandoc(doc).replace("\\", "\\\\")
    if "\n" not in text:
        return f'\n{indent}"""{text}"""'
    body = textwrap.indent(text, indent, lambda line: bool(line.strip()))
    return f'\n{indent}"""{body[len(indent):]}\n{indent}"""'


def annotation(owner: str, name: str) -> str:
    for key in (f"{owner}.{name}", name):
        if key in PARAMETERS:
            return PARAMETERS[key]
    raise SystemExit(f"no annotation for parameter {name} of {owner}: add it to PARAMETERS")


def returns(name: str) -> str:
    if name not in RETURNS:
        raise SystemExit(f"no return type for {name}: add it to RETURNS")
    return RETURNS[name]


def parameters(owner: str, signature: inspect.Signature, defaults: dict[str, object]) -> list[str]:
    """``name: type = default`` per parameter, with the ``/`` and ``*`` markers the kinds need."""
    out: list[str] = []
    params = list(signature.parameters.values())
    for index, param in enumerate(params):
        if param.kind is param.KEYWORD_ONLY and (index == 0 or params[index - 1].kind is not param.KEYWORD_ONLY):
            out.append("*")
        if index == 0 and param.name in ("self", "cls"):
            text = param.name
        else:
            text = f"{param.name}: {annotation(owner, param.name)}"
            default = defaults.get(param.name, param.default)
            if default is not param.empty:
                text += f" = {default!r}"
        out.append(text)
        following = params[index + 1].kind if index + 1 < len(params) else None
        # A method's self is passed by the call: how else it could be passed does not matter.
        if param.kind is param.POSITIONAL_ONLY and following is not param.POSITIONAL_ONLY and index > 0:
            out.append("/")
    return out


def definition(indent: str, name: str, params: list[str], result: str) -> str:
    """A ``def`` line, wrapped as the formatter wraps it when it is too long."""
    one_line = f"{indent}def {name}({', '.join(params)}) -> {result}:"
    if len(one_line) <= LINE_LENGTH:
        return one_line
    inner = f"{indent}    {', '.join(params)}"
    if len(inner) <= LINE_LENGTH:
        return f"{indent}def {name}(\n{inner}\n{indent}) -> {result}:"
    rows = "".join(f"{indent}    {param},\n" for param in params)
    return f"{indent}def {name}(\n{rows}{indent}) -> {result}:"


def function_stub(obj: object, name: str, qualified: str, indent: str, defaults: dict[str, object]) -> str:
    signature = inspect.signature(obj)  # type: ignore[arg-type]
    head = definition(indent, name, parameters(qualified, signature, defaults), returns(qualified))
    return head + docstring(obj.__doc__, indent + "    ")


def class_stub(cls: type) -> str:
    name = cls.__name__
    lines = [f"@final\nclass {name}:{docstring(cls.__doc__, '    ')}"]
    members = vars(cls)
    if f"{name}.__new__" in RETURNS:
        # The text signature abbreviates some defaults; a default instance has them all.
        instance = cls()
        signature = inspect.signature(cls)
        defaults = {param: getattr(instance, param) for param in signature.parameters}
        params = ["cls", *parameters(f"{name}.__new__", signature, defaults)]
        lines.append(definition("    ", "__new__", params, returns(f"{name}.__new__")) + " ...")
    public = {member: obj for member, obj in members.items() if not member.startswith("_")}
    # Properties first, then methods, each in the order the class defines them.
    for member, obj in public.items():
        if inspect.isgetsetdescriptor(obj):
            doc = docstring(obj.__doc__, "        ")
            lines.append(f"    @property\n    def {member}(self) -> {returns(f'{name}.{member}')}:{doc}")
    for member, obj in public.items():
        if not inspect.isgetsetdescriptor(obj):
            lines.append(function_stub(obj, member, f"{name}.{member}", "    ", {}))
    lines.extend(f"    {operator}" for operator in OPERATORS.get(name, []))
    # A blank line after every member with a docstring, none between one-line members.
    return "".join(line + ("\n\n" if line.endswith('"""') else "\n") for line in lines).rstrip("\n")


def stub(module: ModuleType) -> str:
    typing_names = sorted({"final"} | ({"NoReturn"} & set(RETURNS.values())))
    blocks = [f"{MODULE_DOC}\n\nfrom typing import {', '.join(typing_names)}\n"]
    for name, obj in vars(module).items():
        if name.startswith("__"):
            continue
        if isinstance(obj, type):
            blocks.append(class_stub(obj))
        else:
            blocks.append(function_stub(obj, name, name, "", {}))
    return "\n\n".join(blocks) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="report a stale stub instead of writing it")
    args = parser.parse_args()
    import kesto_accounting

    text = stub(kesto_accounting)
    if args.check:
        if STUB_PATH.read_text(encoding="utf-8") != text:
            print(f"{STUB_PATH} is stale: run scripts/generate_stubs.py", file=sys.stderr)
            return 1
        return 0
    STUB_PATH.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
