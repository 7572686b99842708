"""Warming trend of one weather station, 1991-2023.

Runs with the Python standard library only:

    python3 scripts/trend.py

Reads data/station_monthly.csv, writes results/annual_means.csv and
results/trend_summary.txt, and prints the summary.
"""

import csv
import math
import os
from collections import defaultdict
from statistics import mean

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def read_monthly(path):
    with open(path, newline="") as f:
        return [
            {"year": int(r["year"]), "month": int(r["month"]),
             "temp": float(r["mean_temp_c"]), "precip": float(r["precip_mm"])}
            for r in csv.DictReader(f)
        ]


def linear_trend(xs, ys):
    """Least-squares slope, its standard error and the intercept."""
    n = len(xs)
    mx, my = mean(xs), mean(ys)
    sxx = sum((x - mx) ** 2 for x in xs)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx
    intercept = my - slope * mx
    residual = sum((y - (intercept + slope * x)) ** 2 for x, y in zip(xs, ys))
    se = math.sqrt(residual / (n - 2) / sxx)
    return slope, se, intercept


def main():
    rows = read_monthly(os.path.join(ROOT, "data", "station_monthly.csv"))
    by_year = defaultdict(list)
    for r in rows:
        by_year[r["year"]].append(r)
    years = sorted(y for y, months in by_year.items() if len(months) == 12)
    annual_temp = [mean(r["temp"] for r in by_year[y]) for y in years]
    annual_precip = [sum(r["precip"] for r in by_year[y]) for y in years]

    os.makedirs(os.path.join(ROOT, "results"), exist_ok=True)
    with open(os.path.join(ROOT, "results", "annual_means.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["year", "mean_temp_c", "total_precip_mm"])
        for y, t, p in zip(years, annual_temp, annual_precip):
            writer.writerow([y, f"{t:.2f}", f"{p:.0f}"])

    slope, se, _ = linear_trend(years, annual_temp)
    # Two-sided 95 % interval; with about 30 years the t quantile is close to 2.04.
    low, high = (slope - 2.04 * se) * 10, (slope + 2.04 * se) * 10
    p_slope, p_se, _ = linear_trend(years, annual_precip)

    lines = [
        f"Station record {years[0]}-{years[-1]} ({len(years)} complete years)",
        f"Annual mean temperature trend: {slope * 10:+.2f} °C per decade "
        f"(95 % CI {low:+.2f} to {high:+.2f})",
        f"Annual precipitation trend: {p_slope * 10:+.1f} mm per decade (SE {p_se * 10:.1f})",
        "Warmest years: " + ", ".join(
            f"{y} ({t:.2f} °C)" for t, y in sorted(zip(annual_temp, years), reverse=True)[:3]),
        "",
        "Trend by calendar month (°C per decade):",
    ]
    for m in range(1, 13):
        xs = [r["year"] for r in rows if r["month"] == m]
        ys = [r["temp"] for r in rows if r["month"] == m]
        s, _, _ = linear_trend(xs, ys)
        bar = "#" * max(0, round(s * 10 * 20))
        lines.append(f"  {MONTHS[m - 1]} {s * 10:+.2f} {bar}")

    summary = "\n".join(lines) + "\n"
    with open(os.path.join(ROOT, "results", "trend_summary.txt"), "w") as f:
        f.write(summary)
    print(summary, end="")


if __name__ == "__main__":
    main()
