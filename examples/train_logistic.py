"""Discriminative training of alignment parameters on generated DNA.

Positive pairs are a random sequence and a mutated copy of it (substitutions,
insertions, deletions); negative pairs are two unrelated random sequences of
the same lengths. The model says P(related) = expit(alpha + score), where the
score is the soft (log partition function) global affine alignment score.
Each iteration aligns every pair and takes its gradient (score_and_grad),
fits alpha and forms the gradient of the log-likelihood (logistic.step), and
takes one gradient-ascent step on the substitution matrix and the four gap
costs. The parameters start knowing nothing about matches (an all-zero
matrix), so the log-likelihood starts near that of a coin toss and rises as
the matrix learns that matches pay and mismatches cost.

Seeded, so every run prints the same numbers, whatever the thread count or
the processor's vector level.
"""

import numpy as np

import tavelo_ext as tv
from tavelo_ext import logistic

SEED = 7
PAIRS_PER_CLASS = 24
LENGTHS = (40, 80)          # residues of sequence A, inclusive
SUBSTITUTION_RATE = 0.5     # a substituted residue is drawn anew, so 3/8 of them change
INDEL_RATE = 0.05           # per residue, for insertions and for deletions each
ITERATIONS = 10
LEARNING_RATE = 0.1         # per pair: the step is LEARNING_RATE / n_pairs * gradient

rng = np.random.default_rng(SEED)
SYMBOLS = tv.DNA.symbols


def random_seq(n):
    return "".join(SYMBOLS[k] for k in rng.integers(0, len(SYMBOLS), n))


def mutate(seq):
    out = []
    for c in seq:
        r = rng.random()
        if r < INDEL_RATE:
            continue                              # deletion
        if r < 2 * INDEL_RATE:
            out.append(random_seq(1))             # insertion before c
        out.append(random_seq(1) if rng.random() < SUBSTITUTION_RATE else c)
    return "".join(out)


seqs_a, seqs_b, labels = [], [], []
for _ in range(PAIRS_PER_CLASS):
    a = random_seq(int(rng.integers(LENGTHS[0], LENGTHS[1] + 1)))
    b = mutate(a)
    seqs_a += [a, random_seq(len(a))]
    seqs_b += [b, random_seq(len(b))]
    labels += [1.0, 0.0]
labels = np.array(labels)
n_pairs = len(labels)

# Rows of the matrix are letters of sequence A, columns letters of B; gap costs
# are subtracted from the score (a gap of length L costs open + L * extend).
params = tv.AlignParams(np.zeros((4, 4)), SYMBOLS,
                        gap_open_a=3.0, gap_extend_a=1.0, gap_open_b=3.0, gap_extend_b=1.0)

batch = tv.SeqPairBatchDouble()             # n_threads=0: one thread per physical core
batch.add_many(seqs_a, seqs_b, params, gap_model="affine", mode="global", grad_mode="soft")

print(f"{n_pairs} pairs ({PAIRS_PER_CLASS} related, {PAIRS_PER_CLASS} unrelated), "
      f"chance log-likelihood {n_pairs * np.log(0.5):.3f}")
alpha = 0.0
for iteration in range(ITERATIONS):
    batch.score_and_grad()                  # every pair: log Z and its gradient, cached
    step = logistic.step(batch, labels, alpha)
    alpha = step.alpha
    loglik = logistic.log_likelihood(batch.scores(), labels, alpha)
    print(f"iteration {iteration}: log-likelihood {loglik:9.3f}  alpha {alpha:7.3f}")

    # Ascent on the log-likelihood. The batch's pairs refer to the parameters
    # object they were given, so build a new one and hand it over with
    # set_params() rather than changing the one in use.
    params = params + (LEARNING_RATE / n_pairs) * step.grad
    params.gap_open_a = max(params.gap_open_a, 0.0)     # keep gap costs non-negative
    params.gap_extend_a = max(params.gap_extend_a, 0.0)
    params.gap_open_b = max(params.gap_open_b, 0.0)
    params.gap_extend_b = max(params.gap_extend_b, 0.0)
    batch.set_params(params)

learned = params.to_dict()
print("learned matrix (rows: A, columns: B, order " + learned["alphabet"] + "):")
print(np.array2string(learned["matrix"], precision=2, suppress_small=True))
print("gap costs: open_a {gap_open_a:.2f} extend_a {gap_extend_a:.2f} "
      "open_b {gap_open_b:.2f} extend_b {gap_extend_b:.2f}".format(**learned))
