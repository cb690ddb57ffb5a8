"""Soft mode against a jit-compiled autodiff implementation of the same model.

A training program that does not use tavelo would write log Z as a
log-sum-exp recurrence in an autodiff framework and let it differentiate
the result. This script writes that program in JAX, the way such code is
usually written: one lax.scan over the table's rows (affine; each row's
horizontal gap chain by jax.lax.cumlogsumexp) or anti-diagonals (linear),
each step a few vector operations over a whole row or diagonal, compiled by
jax.jit, at double precision, and the gradient of log Z for the matrix and
the four gap costs by jax.value_and_grad. Of the plain formulations tried,
these ran fastest on the processor of its first runs: loop unrolling,
checkpointing and other carries did not help. Before timing, each mode's
log Z and gradient are checked against tavelo's on a pair of every length.

On random protein pairs of lengths 100 to 2000, affine and linear, global
and local: million DP cells per second of the soft one-shot functions at
"scalar_fallback" and at the current level, of the JAX program (compilation
left out), and the current level's speed over JAX's.

JAX comes with the bench extra on Python 3.11 and later. It runs its
operations on one thread here, so pin the script to one core, for example
    taskset -c 2 python bench/bench_soft_autodiff.py [--rounds 3] [--lengths 100 500 1000 2000]
"""

import os

# One thread for XLA's own operations, as for tavelo's one-shot functions.
os.environ.setdefault("XLA_FLAGS", "--xla_cpu_multi_thread_eigen=false")

import numpy as np

import tavelo_ext as tv
from _common import AMINO_ACIDS, argument_parser, processor_name, random_protein, seconds_per_call
from bench_soft import FUNCTIONS, protein_params

try:
    import jax
    import jax.numpy as jnp
except ImportError:
    jax = None

SEED = 20240613
# Stands for -infinity: its sums stay finite, so no 0 * infinity reaches a gradient.
NEG = -1e30


def log_sum(*terms):
    """log(sum(exp(t))) over the terms, elementwise, shifted by their maximum."""
    top = jax.lax.stop_gradient(jnp.maximum(*terms) if len(terms) == 2
                                else jnp.max(jnp.stack(terms), axis=0))
    return top + jnp.log(sum(jnp.exp(t - top) for t in terms))


def shifted(v):
    """The vector moved one place along: entry k holds v[k - 1]."""
    return jnp.concatenate([jnp.full(1, NEG), v[:-1]])


def affine_log_partition(matrix, gaps, codes_a, codes_b, local):
    """Affine log Z of one pair, row by row; vectors hold columns 0..n. A
    row's horizontal gap chain y[j] = log_sum(c[j], y[j - 1] - extend_a) is
    solved at once as cumlogsumexp(c[k] + k extend_a)[j] - j extend_a."""
    m, n = codes_a.shape[0], codes_b.shape[0]
    open_a, extend_a, open_b, extend_b = gaps[0], gaps[1], gaps[2], gaps[3]
    ramp = jnp.arange(n + 1) * extend_a

    def horizontal(m_row, x_row):
        opened = (shifted(log_sum(m_row, x_row)) - open_a - extend_a).at[0].set(NEG)
        return jax.lax.cumlogsumexp(opened + ramp) - ramp

    m0 = jnp.zeros(n + 1) if local else jnp.full(n + 1, NEG).at[0].set(0.0)
    x0 = jnp.full(n + 1, NEG)
    # Local paths take no step into row 0: it holds only empty alignments.
    y0 = x0 if local else horizontal(m0, x0)
    total0 = jax.nn.logsumexp(m0) if local else jnp.float64(0.0)

    def step(carry, s):
        m1, x1, y1, total = carry
        match = s + shifted(log_sum(m1, x1, y1))
        gap_b = log_sum(m1 - open_b, x1, y1 - open_b) - extend_b
        if local:
            md = log_sum(jnp.zeros(n + 1), match).at[0].set(0.0)
            xd = gap_b.at[0].set(NEG)
        else:
            md, xd = match.at[0].set(NEG), gap_b
        yd = horizontal(md, xd)
        if local:
            total = log_sum(total, jax.nn.logsumexp(log_sum(md, xd, yd)))
        return (md, xd, yd, total), None

    # Row i of the scores (i = 1..m), column 0 a pad.
    scores = jnp.zeros((m, n + 1)).at[:, 1:].set(matrix[codes_a][:, codes_b])
    (m_last, x_last, y_last, total), _ = jax.lax.scan(step, (m0, x0, y0, total0), scores)
    return total if local else log_sum(m_last, x_last, y_last)[n]


def linear_log_partition(matrix, gaps, codes_a, codes_b, local):
    """Linear log Z of one pair, by anti-diagonals d = i + j; vectors hold
    rows 0..m. (Scanned by rows, as the affine model, it runs slower.)"""
    m, n = codes_a.shape[0], codes_b.shape[0]
    extend_a, extend_b = gaps[1], gaps[3]
    # Row i, column j of the padded table scores a_i against b_j.
    scores = jnp.zeros((m + 1, n + 1)).at[1:, 1:].set(matrix[codes_a][:, codes_b])
    rows = jnp.arange(m + 1)

    def step(carry, d):
        h1, h2, total = carry
        cols = d - rows
        valid = (cols >= 0) & (cols <= n)
        interior = valid & (rows >= 1) & (cols >= 1)
        s = scores[rows, jnp.clip(cols, 0, n)]
        terms = (s + shifted(h2), shifted(h1) - extend_b, h1 - extend_a)
        if local:
            hd = jnp.where(interior, log_sum(jnp.zeros(m + 1), *terms),
                           jnp.where(valid, 0.0, NEG))
            total = log_sum(total, jax.nn.logsumexp(jnp.where(valid, hd, NEG)))
        else:
            hd = log_sum(jnp.where(interior, terms[0], NEG),
                         jnp.where(valid & (rows >= 1), terms[1], NEG),
                         jnp.where(valid & (cols >= 1), terms[2], NEG))
        return (hd, h1, total), None

    first = jnp.full(m + 1, NEG).at[0].set(0.0)
    (last, _, total), _ = jax.lax.scan(step, (first, jnp.full(m + 1, NEG), jnp.float64(0.0)),
                                       jnp.arange(1, m + n + 1))
    return total if local else last[m]


def jax_program(gap, mode):
    """The jit-compiled (log Z, (matrix gradient, gap gradient)) of one mode."""
    partition = affine_log_partition if gap == "affine" else linear_log_partition

    def objective(matrix, gaps, codes_a, codes_b):
        return partition(matrix, gaps, codes_a, codes_b, mode == "local")
    return jax.jit(jax.value_and_grad(objective, argnums=(0, 1)))


def encode(seq):
    return jnp.asarray([AMINO_ACIDS.index(c) for c in seq], dtype=jnp.int32)


def check(gap, mode, function, log_z, grads, seq_a, seq_b, params):
    """Raise unless JAX's log Z and gradient agree with tavelo's `function`."""
    ref_z, ref = function(seq_a, seq_b, params)
    ref_gaps = [ref.gap_open_a, ref.gap_extend_a, ref.gap_open_b, ref.gap_extend_b]
    if gap == "linear":
        ref_gaps[0] = ref_gaps[2] = 0.0
    close = (np.isclose(float(log_z), ref_z, rtol=1e-9, atol=1e-9)
             and np.allclose(np.asarray(grads[0]), np.asarray(ref.matrix.to_matrix()), rtol=1e-6, atol=1e-8)
             and np.allclose(np.asarray(grads[1]), ref_gaps, rtol=1e-6, atol=1e-8))
    if not close:
        raise SystemExit(f"{gap} {mode} at {len(seq_a)} x {len(seq_b)}: JAX gives log Z "
                         f"{float(log_z)!r} and gap gradient {np.asarray(grads[1])}, tavelo "
                         f"{ref_z!r} and {ref_gaps}")


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--rounds", type=int, default=3, help="timing rounds; the best counts")
    parser.add_argument("--lengths", type=int, nargs="+", default=[100, 500, 1000, 2000])
    args = parser.parse_args()
    if jax is None:
        raise SystemExit("JAX is not installed: pip install '.[bench]' on Python 3.11 or later")
    jax.config.update("jax_enable_x64", True)

    rng = np.random.default_rng(SEED)
    params = protein_params(rng)
    matrix = np.asarray(params.matrix.to_matrix())
    gaps = np.array([params.gap_open_a, params.gap_extend_a, params.gap_open_b,
                     params.gap_extend_b])
    level = tv.get_isa_level()
    print(f"{processor_name()}; current level {level}; JAX {jax.__version__} on "
          f"{jax.devices()[0].platform}; load average {os.getloadavg()[0]:.1f}")
    print(f"{'gap':>6} {'mode':>6} {'length':>6} {'scalar_fallback':>15} {level:>15} "
          f"{'JAX':>15} {'level/JAX':>9}")
    for gap, mode, function in FUNCTIONS:
        program = jax_program(gap, mode)
        for length in args.lengths:
            seq_a, seq_b = random_protein(rng, length), random_protein(rng, length)
            codes_a, codes_b = encode(seq_a), encode(seq_b)
            inputs = (jnp.asarray(matrix), jnp.asarray(gaps), codes_a, codes_b)
            check(gap, mode, function, *program(*inputs), seq_a, seq_b, params)
            cells = (length + 1) ** 2
            calls = max(1, int(2e6 // cells))
            rates = {}
            for name, run in (
                    ("scalar_fallback",
                     lambda: function(seq_a, seq_b, params, kernel="scalar_fallback")),
                    (level, lambda: function(seq_a, seq_b, params)),
                    ("JAX", lambda: jax.block_until_ready(program(*inputs)))):
                rates[name] = cells / seconds_per_call(run, calls, args.rounds) / 1e6
            print(f"{gap:>6} {mode:>6} {length:>6} "
                  + " ".join(f"{rates[name]:>10.1f} Mc/s" for name in rates)
                  + f" {rates[level] / rates['JAX']:>8.1f}x")


if __name__ == "__main__":
    main()
