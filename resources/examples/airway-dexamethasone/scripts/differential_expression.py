"""Paired differential expression of dexamethasone-treated airway smooth muscle cells.

Runs with the Python standard library only:

    python3 scripts/differential_expression.py

Reads data/counts.csv and data/samples.csv, writes results/differential_expression.csv
and prints the genes that change most.
"""

import csv
import math
import os
from statistics import mean, stdev

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def read_samples(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def read_counts(path):
    with open(path, newline="") as f:
        reader = csv.reader(f)
        header = next(reader)
        genes = {row[0]: [int(x) for x in row[1:]] for row in reader}
    return header[1:], genes


def log_cpm(columns, genes):
    """log2 counts per million (+1), so samples of different depth compare."""
    totals = [sum(counts[i] for counts in genes.values()) for i in range(len(columns))]
    return {
        gene: [math.log2(c / totals[i] * 1e6 + 1) for i, c in enumerate(counts)]
        for gene, counts in genes.items()
    }


def t_cdf_3df(t):
    """Cumulative distribution of Student's t with 3 degrees of freedom (closed form)."""
    x = t / math.sqrt(3)
    return 0.5 + (x / (1 + x * x) + math.atan(x)) / math.pi


def paired_test(differences):
    """Mean difference, t statistic and two-sided p value of a paired t test (4 pairs)."""
    m = mean(differences)
    s = stdev(differences)
    if s == 0:
        return m, math.inf, 0.0
    t = m / (s / math.sqrt(len(differences)))
    p = 2 * (1 - t_cdf_3df(abs(t)))
    return m, t, p


def benjamini_hochberg(p_values):
    order = sorted(range(len(p_values)), key=lambda i: p_values[i])
    adjusted = [0.0] * len(p_values)
    running = 1.0
    for rank in range(len(order), 0, -1):
        i = order[rank - 1]
        running = min(running, p_values[i] * len(p_values) / rank)
        adjusted[i] = running
    return adjusted


def main():
    samples = read_samples(os.path.join(ROOT, "data", "samples.csv"))
    columns, genes = read_counts(os.path.join(ROOT, "data", "counts.csv"))
    expression = log_cpm(columns, genes)
    index = {name: i for i, name in enumerate(columns)}

    donors = sorted({s["donor"] for s in samples})
    pairs = []
    for donor in donors:
        ctl = next(s["sample"] for s in samples if s["donor"] == donor and s["treatment"] == "untreated")
        dex = next(s["sample"] for s in samples if s["donor"] == donor and s["treatment"] == "dexamethasone")
        pairs.append((index[ctl], index[dex]))

    rows = []
    for gene, values in expression.items():
        differences = [values[dex] - values[ctl] for ctl, dex in pairs]
        log2_fc, t, p = paired_test(differences)
        rows.append({"gene": gene, "mean_log2_cpm": mean(values), "log2_fold_change": log2_fc,
                     "t": t, "p_value": p})
    for row, q in zip(rows, benjamini_hochberg([r["p_value"] for r in rows])):
        row["q_value"] = q
    rows.sort(key=lambda r: r["p_value"])

    os.makedirs(os.path.join(ROOT, "results"), exist_ok=True)
    out = os.path.join(ROOT, "results", "differential_expression.csv")
    with open(out, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["gene", "mean_log2_cpm", "log2_fold_change", "t", "p_value", "q_value"])
        for r in rows:
            writer.writerow([r["gene"], f"{r['mean_log2_cpm']:.3f}", f"{r['log2_fold_change']:.3f}",
                             f"{r['t']:.2f}", f"{r['p_value']:.3g}", f"{r['q_value']:.3g}"])

    significant = [r for r in rows if r["q_value"] < 0.05 and abs(r["log2_fold_change"]) >= 1]
    print(f"{len(rows)} genes tested, {len(significant)} with q < 0.05 and |log2 FC| >= 1")
    for r in sorted(significant, key=lambda r: -abs(r["log2_fold_change"]))[:15]:
        direction = "up" if r["log2_fold_change"] > 0 else "down"
        print(f"  {r['gene']:10s} {r['log2_fold_change']:+6.2f}  {direction:4s}  q={r['q_value']:.2g}")
    print(f"Full table: {os.path.relpath(out, ROOT)}")


if __name__ == "__main__":
    main()
