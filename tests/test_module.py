"""Module entry, value types, option-free module functions and kernel levels."""
import ctypes
import operator
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import warnings

import numpy as np
import pytest

import tavelo_ext as t

PROTEIN = "ACDEFGHIKLMNPQRSTVWY"


def dna_params(offset=0.0, gaps=(1.0, 2.0, 3.0, 4.0), cls=t.AlignParams):
    matrix = np.arange(16, dtype=np.float64).reshape(4, 4) + offset
    return cls(matrix, "ACGT", *gaps)


def values(p):
    return p.matrix.to_matrix(), (p.gap_open_a, p.gap_extend_a, p.gap_open_b, p.gap_extend_b)


# --- module entry -----------------------------------------------------------

def test_docstring_is_one_line_naming_tavelo():
    assert t.__doc__.startswith("tavelo") and "\n" not in t.__doc__


def test_entry_point_returns_the_cached_definition():
    lib = ctypes.PyDLL(t.__file__)
    lib.PyInit_tavelo_ext.restype = ctypes.c_void_p
    first = lib.PyInit_tavelo_ext()
    assert first and lib.PyInit_tavelo_ext() == first


# A child process imports the module in a subinterpreter that shares the main
# interpreter's lock (what Py_NewInterpreter makes), ends that interpreter and
# then uses the module from the main one. Loaded there, the module hung at its
# first array argument on Python 3.11, and the main interpreter's next call
# crashed once the subinterpreter had ended.
SUBINTERPRETER_SCRIPT = r"""
import sys
try:
    import _interpreters

    def in_subinterpreter(code):
        sub = _interpreters.create("legacy")
        try:
            failure = _interpreters.exec(sub, code)
            if failure is not None:
                sys.exit(str(failure))
        finally:
            _interpreters.destroy(sub)
except ImportError:
    import _xxsubinterpreters

    def in_subinterpreter(code):
        sub = _xxsubinterpreters.create(isolated=False)
        try:
            _xxsubinterpreters.run_string(sub, code)
        finally:
            _xxsubinterpreters.destroy(sub)

if sys.argv[1] == "main-first":
    import tavelo_ext
in_subinterpreter('''
try:
    import tavelo_ext
    print("imported", flush=True)
except ImportError as e:
    print("ImportError:", e, flush=True)
''')
import numpy
import tavelo_ext
print(tavelo_ext.nw_score_double("ACGT", "AGT", tavelo_ext.AlignParams(numpy.eye(4), "ACGT", 1, 1, 1, 1)))
"""


@pytest.mark.parametrize("order", ["main-first", "subinterpreter-first"])
def test_subinterpreters_are_refused_and_the_main_interpreter_keeps_working(order):
    try:
        import _interpreters  # noqa: F401
    except ImportError:
        pytest.importorskip("_xxsubinterpreters")
    done = subprocess.run([sys.executable, "-c", SUBINTERPRETER_SCRIPT, order],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "ImportError: module tavelo_ext does not support loading in subinterpreters", "2.0"]


# Importing again after the module has been taken out of sys.modules makes a
# second module object. The classes exist once per process: the second object
# must get them too, and the first one's methods must not gain a second copy
# of every overload.
REIMPORT_SCRIPT = r"""
import sys
import numpy
import tavelo_ext as first
signature = first.AlignParams.__init__.__doc__
del sys.modules["tavelo_ext"], sys.modules["tavelo_ext.logistic"]
import tavelo_ext as second
import tavelo_ext.logistic
assert second is not first and second.__spec__ is not first.__spec__
assert vars(second).keys() == vars(first).keys()
assert all(getattr(second, name) is getattr(first, name) for name in dir(first) if not name.startswith("__"))
assert second.__doc__ == first.__doc__ and tavelo_ext.logistic is first.logistic
assert sys.modules["tavelo_ext.logistic"] is first.logistic
assert first.AlignParams.__init__.__doc__ == signature
made_by = [module.AlignParams(numpy.eye(4), "ACGT", 1, 1, 1, 1) for module in (first, second)]
print(first.nw_score_double("ACGT", "AGT", made_by[1]), second.nw_score_double("ACGT", "AGT", made_by[0]))
"""


def test_a_second_import_gets_the_same_interface():
    done = subprocess.run([sys.executable, "-c", REIMPORT_SCRIPT],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "already registered" not in done.stderr
    assert done.stdout.split() == ["2.0", "2.0"]


# A program that embeds Python may end it and start it again. Each start must
# get the whole module again (a new interpreter has its own classes), not what
# the module object of the ended interpreter held.
EMBEDDING_PROGRAM = r"""
#include <Python.h>

int main(void) {
    for (int start = 0; start < 3; ++start) {
        Py_Initialize();
        if (PyRun_SimpleString(
                "import array, tavelo_ext\n"
                "eye = array.array('d', [float(i == j) for i in range(4) for j in range(4)])\n"
                "matrix = memoryview(eye).cast('B').cast('d', (4, 4))\n"
                "params = tavelo_ext.AlignParams(matrix, 'ACGT', 1, 1, 1, 1)\n"
                "print(tavelo_ext.nw_score_double('ACGT', 'AGT', params), flush=True)\n") != 0 ||
            Py_FinalizeEx() < 0) {
            return 1;
        }
    }
    return 0;
}
"""


def test_an_embedding_program_can_start_python_again(tmp_path):
    config = sysconfig.get_config_vars()
    compiler = (config.get("CC") or "").split()
    if not config.get("Py_ENABLE_SHARED") or not compiler or not shutil.which(compiler[0]):
        pytest.skip("needs a shared libpython and a C compiler")
    source, program = tmp_path / "embed.c", tmp_path / "embed"
    source.write_text(EMBEDDING_PROGRAM)
    subprocess.run([*compiler, str(source), "-o", str(program), f"-I{sysconfig.get_path('include')}",
                    f"-L{config['LIBDIR']}", f"-Wl,-rpath,{config['LIBDIR']}", f"-lpython{config['LDVERSION']}"],
                   check=True, capture_output=True, timeout=120)
    env = dict(os.environ, PYTHONHOME=sys.base_prefix, PYTHONPATH=os.path.dirname(t.__file__))
    done = subprocess.run([str(program)], capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["2.0"] * 3


def test_registration_order():
    expected = ["Alphabet", "DNA", "DNA_N", "RNA", "RNA_N", "PROTEIN", "PROTEIN_X",
                "PROTEIN_UO", "PROTEIN_UOX", "NCBI_PROTEIN", "IUPAC_DNA", "SubstMatrix",
                "AlignParams", "compiled_with", "simd_isa", "available_isa_levels",
                "get_isa_level", "set_isa_level", "guide_j_from_aligned"]
    names = [n for n in vars(t) if n in expected]
    assert names == expected


def docstrings():
    """(where, text) of the module's docstring, of every public module
    attribute and of every member a class of the module defines."""
    yield "tavelo_ext", t.__doc__
    for name, obj in vars(t).items():
        if name.startswith("_"):
            continue
        yield name, obj.__doc__
        if isinstance(obj, type):
            for member, value in vars(obj).items():
                if member == "__init__" or not member.startswith("__"):
                    yield f"{name}.{member}", value.__doc__


def test_docstrings_name_only_what_the_module_has():
    classes = {name: obj for name, obj in vars(t).items() if isinstance(obj, type)}
    callables = set(dir(t)).union(*(dir(c) for c in classes.values()))
    missing = []
    for where, text in docstrings():
        # Class.member, and name() for a module function or a method.
        for cls, member in re.findall(r"\b([A-Z][A-Za-z]*)\.([a-z_][a-z_0-9]*)\b", text or ""):
            if cls not in classes or not hasattr(classes[cls], member):
                missing.append(f"{where}: {cls}.{member}")
        for name in re.findall(r"\b([a-z_][a-z_0-9]*)\(\)", text or ""):
            if name not in callables:
                missing.append(f"{where}: {name}()")
    assert missing == []


def test_compiled_with_names_compiler_and_dotted_version():
    name, version = t.compiled_with().split(" ")
    assert name in ("gcc", "clang") and all(p.isdigit() for p in version.split("."))
    assert len(version.split(".")) == 3


# Every level computes the scalar code's bits only if no instruction fuses a
# multiply and an add, which would round once where the scalar code rounds
# twice: the build keeps contraction off and asks for no fused operation.
FUSED_MULTIPLY_ADD = re.compile(r"\tvfn?m(add|sub)")


def test_module_has_no_fused_multiply_add():
    try:
        listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", t.__file__],
                                 capture_output=True, text=True, check=True, timeout=120).stdout
    except FileNotFoundError:
        pytest.skip("objdump is not installed")
    assert "vaddpd" in listing, "expected the vector kernels in the listing"
    fused = [line for line in listing.splitlines() if FUSED_MULTIPLY_ADD.search(line)]
    assert not fused, fused[:5]


# --- Alphabet ---------------------------------------------------------------

@pytest.mark.parametrize("name,symbols", [
    ("DNA", "ACGT"), ("DNA_N", "ACGTN"), ("RNA", "ACGU"), ("RNA_N", "ACGUN"),
    ("PROTEIN", PROTEIN), ("PROTEIN_X", PROTEIN + "X"), ("PROTEIN_UO", PROTEIN + "UO"),
    ("PROTEIN_UOX", PROTEIN + "UOX"), ("NCBI_PROTEIN", "ARNDCQEGHILKMFPSTWYVBZX"),
    ("IUPAC_DNA", "ATGCSWRYKMBVHDN"),
])
def test_predefined_alphabets_are_the_interned_ones(name, symbols):
    alphabet = getattr(t, name)
    assert alphabet.symbols == symbols and alphabet.size == len(symbols) == len(alphabet)
    assert alphabet == t.Alphabet.get(symbols=symbols)


ASCII_NO_DASH = "".join(chr(c) for c in range(128) if chr(c) != "-")


@pytest.mark.parametrize("symbols,message", [
    ("", "tavelo: alphabet must be non-empty"),
    (ASCII_NO_DASH + "-", "tavelo: alphabet may have at most 127 symbols"),
    ("A" * 128, "tavelo: alphabet may have at most 127 symbols"),
    ("ACA", "tavelo: duplicate symbol 'A' in alphabet \"ACA\""),
    ("A-C", "tavelo: '-' cannot be an alphabet symbol; it is reserved as the gap marker "
            "in aligned sequences"),
    ("A-\u00e9", "tavelo: '-' cannot be an alphabet symbol; it is reserved as the gap marker "
                 "in aligned sequences"),
    ("A\u00e9-", "tavelo: alphabet symbols must be ASCII; got a byte >= 0x80 (a non-ASCII "
                 "character encoded as UTF-8?)"),
], ids=["empty", "128", "128-same", "duplicate", "dash", "dash-first", "non-ascii"])
def test_alphabet_validation(symbols, message):
    with pytest.raises(ValueError) as err:
        t.Alphabet.get(symbols)
    assert str(err.value) == message
    with pytest.raises(ValueError):  # nothing was interned: it fails again
        t.Alphabet.get(symbols)


def test_127_ascii_symbols_control_bytes_included():
    assert t.Alphabet.get(ASCII_NO_DASH).size == 127


def test_interning_is_by_exact_bytes():
    assert t.Alphabet.get("ACGT") == t.Alphabet.get("ACGT")
    assert not (t.Alphabet.get("acgt") == t.DNA)
    assert t.DNA.__eq__("ACGT") is NotImplemented and t.DNA != "ACGT"


def test_alphabet_has_no_constructor():
    with pytest.raises(TypeError):
        t.Alphabet("ACGT")


def test_encode_decode_and_lookup():
    assert t.DNA.encode("GATTACA") == [2, 0, 3, 3, 0, 1, 0]
    assert t.DNA.decode([2, 0, 3]) == "GAT"
    assert t.DNA.encode("") == [] and t.DNA.decode([]) == ""
    assert t.DNA.index_of("T") == 3 and t.DNA.index_of("Z") == -1
    assert t.DNA.contains("G") and not t.DNA.contains("Z")
    assert repr(t.DNA) == 'Alphabet("ACGT")'


@pytest.mark.parametrize("text,message", [
    ("ACGN", "tavelo: character 'N' (0x4e) at position 3 is not in alphabet \"ACGT\""),
    ("acgt", "tavelo: character 'a' (0x61) at position 0 is not in alphabet \"ACGT\""),
    ("AC\u00e9", "tavelo: character '\\xc3' (0xc3) at position 2 is not in alphabet \"ACGT\""),
    ("A\x00", "tavelo: character '\\x00' (0x00) at position 1 is not in alphabet \"ACGT\""),
], ids=["foreign", "case", "non-ascii", "nul"])
def test_encode_reports_first_foreign_byte(text, message):
    with pytest.raises(ValueError) as err:
        t.DNA.encode(text)
    assert str(err.value) == message


def test_decode_refuses_codes_outside_the_alphabet():
    with pytest.raises(ValueError, match=r"code 4 at position 1 .* \"ACGT\""):
        t.DNA.decode([0, 4])
    for bad in ([256], [-1]):
        with pytest.raises(TypeError):
            t.DNA.decode(bad)


@pytest.mark.parametrize("c", ["AB", "", "\u00e9"])
def test_single_byte_arguments_refuse_other_strings(c):
    with pytest.raises(TypeError):
        t.DNA.index_of(c)
    with pytest.raises(TypeError):
        t.DNA.contains(c)


# --- SubstMatrix and AlignParams --------------------------------------------

@pytest.mark.parametrize("matrix,alphabet,message", [
    (np.eye(4), None, "alphabet length must match matrix size"),
    (np.zeros((4, 5)), "ACGTN", "matrix must be square"),
    (np.zeros((0, 0)), "", "tavelo: alphabet must be non-empty"),
    (np.eye(4), "ACAT", "tavelo: duplicate symbol 'A' in alphabet \"ACAT\""),
], ids=["default-alphabet", "not-square", "empty", "duplicate"])
@pytest.mark.parametrize("cls", ["SubstMatrix", "AlignParams"])
def test_matrix_construction_errors(cls, matrix, alphabet, message):
    args = (matrix,) if alphabet is None else (matrix, alphabet)
    with pytest.raises(ValueError) as err:
        getattr(t, cls)(*args)
    assert str(err.value) == message


def test_subst_matrix_score_and_export():
    s = t.SubstMatrix(np.arange(16.0).reshape(4, 4), "ACGT")
    assert (s.score("A", "A"), s.score("C", "G"), s.size, s.alphabet) == (0.0, 6.0, 4, "ACGT")
    exported = s.to_matrix()
    exported[0, 0] = 99.0
    assert s.score("A", "A") == 0.0
    del s
    assert exported[1, 2] == 6.0  # the array owns its copy


@pytest.mark.parametrize("a,b,message", [
    ("AC", "A", "score() expects single-character strings"),
    ("A", "", "score() expects single-character strings"),
    ("A", "N", "tavelo: character 'N' is not in alphabet \"ACGT\""),
    ("X", "N", "tavelo: character 'X' is not in alphabet \"ACGT\""),
])
def test_subst_matrix_score_errors(a, b, message):
    with pytest.raises(ValueError) as err:
        t.SubstMatrix(np.eye(4), "ACGT").score(a, b)
    assert str(err.value) == message


def test_default_alphabet_is_protein():
    assert t.SubstMatrix(np.eye(20)).alphabet == PROTEIN
    assert t.AlignParams(np.eye(20)).matrix.alphabet == PROTEIN


def test_align_params_constructors():
    s = t.SubstMatrix(np.eye(4), "ACGT")
    from_subst = t.AlignParams(s)
    assert values(from_subst)[1] == (0.0, 0.0, 0.0, 0.0)
    p = t.AlignParams(s, gap_open_a=1.0, gap_extend_a=2.0, gap_open_b=3.0, gap_extend_b=4.0)
    assert values(p)[1] == (1.0, 2.0, 3.0, 4.0)
    with pytest.raises(TypeError):
        t.AlignParams("ACGT")
    with pytest.raises(TypeError):
        t.AlignParams(np.zeros(4), "ACGT")


def test_gap_fields_store_any_float():
    p = dna_params()
    p.gap_open_a, p.gap_extend_a, p.gap_open_b, p.gap_extend_b = -1.5, float("inf"), 0.0, float("nan")
    open_a, extend_a, open_b, extend_b = values(p)[1]
    assert (open_a, extend_a, open_b) == (-1.5, float("inf"), 0.0) and np.isnan(extend_b)


def test_matrix_property_copies_and_checks_alphabet():
    p = dna_params()
    first, second = p.matrix, p.matrix
    assert first is not second
    assert np.array_equal(first.to_matrix(), second.to_matrix())
    p.matrix = t.SubstMatrix(np.full((4, 4), 7.0), "ACGT")
    assert np.all(p.matrix.to_matrix() == 7.0)
    assert np.array_equal(first.to_matrix(), np.arange(16.0).reshape(4, 4))
    with pytest.raises(ValueError) as err:
        p.matrix = t.SubstMatrix(np.eye(4), "ACGU")
    assert str(err.value) == ('tavelo: cannot assign a matrix over alphabet "ACGU" '
                              'to params over "ACGT"')
    assert np.all(p.matrix.to_matrix() == 7.0)


def test_to_dict_order_and_copy():
    p = dna_params()
    d = p.to_dict()
    assert list(d) == ["matrix", "alphabet", "gap_open_a", "gap_extend_a", "gap_open_b",
                       "gap_extend_b"]
    assert d["alphabet"] == "ACGT" and (d["gap_open_a"], d["gap_extend_b"]) == (1.0, 4.0)
    assert d["matrix"].dtype == np.float64 and d["matrix"].shape == (4, 4)
    d["matrix"][0, 0] = -5.0
    assert p.matrix.score("A", "A") == 0.0


# --- arithmetic -------------------------------------------------------------

def test_add_and_sub_are_elementwise_and_leave_operands():
    p, q = dna_params(), dna_params(offset=0.5, gaps=(10.0, 20.0, 30.0, 40.0))
    pm, pg = values(p)
    qm, qg = values(q)
    for result, sign in ((p + q, 1.0), (p - q, -1.0)):
        m, g = values(result)
        assert np.array_equal(m, pm + sign * qm)
        assert g == tuple(a + sign * b for a, b in zip(pg, qg))
    assert np.array_equal(values(p)[0], pm) and values(q)[1] == qg


class SubclassedParams(t.AlignParams):
    pass


@pytest.mark.parametrize("cls", [t.AlignParams, SubclassedParams], ids=["AlignParams", "subclass"])
def test_in_place_operators_return_self(cls):
    p = dna_params(cls=cls)
    original = values(p)
    same = p
    same += p
    assert same is p and np.array_equal(values(p)[0], 2 * original[0])
    same *= 0.5
    assert same is p and values(p)[1] == original[1]
    same -= p
    assert same is p and not np.any(values(p)[0]) and values(p)[1] == (0.0,) * 4


class NeverInitialisedParams(t.AlignParams):
    def __init__(self):  # leaves out the base class's __init__
        pass


@pytest.mark.parametrize("op", [
    lambda bare, p: operator.iadd(bare, p), lambda bare, p: operator.isub(bare, p),
    lambda bare, p: operator.imul(bare, 2.0), lambda bare, p: bare + p,
    lambda bare, p: operator.iadd(p, bare), lambda bare, p: operator.isub(p, bare),
], ids=["iadd", "isub", "imul", "add", "iadd-other", "isub-other"])
def test_operators_refuse_an_instance_never_initialised(op):
    p = dna_params()
    before = values(p)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the binding library's notice
        with pytest.raises(TypeError):
            op(NeverInitialisedParams(), p)
    assert np.array_equal(values(p)[0], before[0]) and values(p)[1] == before[1]


@pytest.mark.parametrize("op", ["__add__", "__iadd__", "__sub__", "__isub__"])
def test_different_alphabets_refused(op):
    p = dna_params()
    other = t.AlignParams(np.eye(4), "ACGU")
    before = values(p)
    with pytest.raises(ValueError) as err:
        getattr(p, op)(other)
    assert str(err.value) == ('tavelo: cannot combine matrices over different alphabets '
                              '("ACGT" vs "ACGU")')
    assert np.array_equal(values(p)[0], before[0]) and values(p)[1] == before[1]


def test_negation_and_scaling():
    zero = dna_params(gaps=(0.0, 0.0, 0.0, 0.0)) * 0.0
    neg = -zero
    assert np.all(np.signbit(values(neg)[0])) and all(np.signbit(values(neg)[1]))
    for scaled in (dna_params() * 0.0, 0.0 * dna_params()):
        assert not np.any(values(scaled)[0]) and values(scaled)[1] == (0.0,) * 4
        assert scaled.matrix.alphabet == "ACGT"
    assert values(3.0 * dna_params())[1] == (3.0, 6.0, 9.0, 12.0)


@pytest.mark.parametrize("expr", [
    lambda p: p + 1.0, lambda p: 1.0 + p, lambda p: p * p, lambda p: sum([p, p]),
    lambda p: p - 2, lambda p: p / 2.0,
], ids=["add-float", "radd-float", "mul-params", "sum", "sub-int", "div"])
def test_arithmetic_type_errors(expr):
    with pytest.raises(TypeError):
        expr(dna_params())


# --- kernel levels ----------------------------------------------------------

@pytest.fixture
def restore_isa_level():
    saved = t.get_isa_level()
    yield
    t.set_isa_level(saved)


def test_available_levels_and_current_level(restore_isa_level):
    levels = t.available_isa_levels()
    assert levels[:2] == ["scalar_fallback", "sse2"]
    assert levels == [l for l in ["scalar_fallback", "sse2", "avx2", "avx512"] if l in levels]
    t.set_isa_level("auto")
    assert t.get_isa_level() == t.simd_isa() == levels[-1]
    for level in levels:
        t.set_isa_level(level=level)
        assert t.get_isa_level() == t.simd_isa() == level


UNAVAILABLE = ('tavelo: backend "{}" is not available on this CPU \u2014 expected '
               '"scalar_fallback", "auto", or a simd level this CPU runs '
               '(see available_isa_levels())')
UNKNOWN = ('tavelo: unknown backend "{}" \u2014 expected "auto", "scalar_fallback", "sse2", '
           '"avx2", "avx512" or "neon"')


@pytest.mark.parametrize("name,template", [
    ("neon", UNAVAILABLE), ("sse3", UNKNOWN), ("AVX2", UNKNOWN), ("", UNKNOWN),
    ("auto ", UNKNOWN),
])
def test_set_isa_level_errors_keep_level(name, template, restore_isa_level):
    t.set_isa_level("sse2")
    with pytest.raises(ValueError) as err:
        t.set_isa_level(name)
    assert str(err.value) == template.format(name)
    assert t.get_isa_level() == "sse2"


@pytest.mark.parametrize("name", ["avx2", "avx512"])
def test_set_isa_level_refuses_levels_the_cpu_lacks(name, restore_isa_level):
    """On a processor that has the level, the C++ program test_isa_levels
    checks the refusal with the level masked from detection."""
    if name in t.available_isa_levels():
        pytest.skip(f"this processor runs {name}")
    t.set_isa_level("sse2")
    with pytest.raises(ValueError) as err:
        t.set_isa_level(name)
    assert str(err.value) == UNAVAILABLE.format(name)
    assert t.get_isa_level() == "sse2"


def level_in_subprocess(env_value, code="print(t.get_isa_level())"):
    env = dict(os.environ)
    env.pop("TAVELO_ISA", None)
    if env_value is not None:
        env["TAVELO_ISA"] = env_value
    out = subprocess.run([sys.executable, "-c", "import tavelo_ext as t\n" + code],
                         env=env, capture_output=True, text=True, check=True)
    return out.stdout.strip()


@pytest.mark.parametrize("env_value,expected", [
    (None, "best"), ("auto", "best"), ("scalar_fallback", "scalar_fallback"), ("sse2", "sse2"),
    ("AVX2", "best"), ("", "best"), ("bogus", "best"), ("neon", "best"),
])
def test_tavelo_isa_environment(env_value, expected):
    best = t.available_isa_levels()[-1]
    assert level_in_subprocess(env_value) == (best if expected == "best" else expected)


def test_tavelo_isa_wider_levels_or_the_best():
    levels = t.available_isa_levels()
    for name in ("avx2", "avx512"):
        expected = name if name in levels else levels[-1]
        assert level_in_subprocess(name) == expected


def test_set_isa_level_before_first_use_wins_over_environment():
    assert level_in_subprocess("scalar_fallback",
                               "t.set_isa_level('sse2'); print(t.get_isa_level())") == "sse2"


# --- guide paths from aligned strings ---------------------------------------

@pytest.mark.parametrize("a,b,guide", [
    ("AC-GT", "A-TGT", [0, 1, 1, 3, 4]),
    ("-AC", "GAC", [0, 2, 3]),
    ("AC--", "ACGT", [0, 1, 2]),
    ("A-", "-A", [0, 0]),
    ("--", "AC", [0]),
    ("", "", [0]),
])
def test_guide_j_from_aligned(a, b, guide):
    assert t.guide_j_from_aligned(a, b) == guide
    assert t.guide_j_from_aligned(a_aligned=a, b_aligned=b) == guide


@pytest.mark.parametrize("a,b,message", [
    ("AC", "", "aligned strings must have equal length"),
    ("AB", "A", "aligned strings must have equal length"),
    ("-", "-", "aligned strings have a column with two gaps"),
    ("A-C", "G--", "aligned strings have a column with two gaps"),
])
def test_guide_j_from_aligned_errors(a, b, message):
    with pytest.raises(ValueError) as err:
        t.guide_j_from_aligned(a, b)
    assert str(err.value) == message
