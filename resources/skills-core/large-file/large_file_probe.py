#!/usr/bin/env python3
"""Describe a large data file without loading it.

Reads at most a bounded prefix of the file (decompressed when it is gzip), recognises
CSV/TSV tables, FASTA, FASTQ and VCF (plain or gzip), and prints one JSON object: the
format, the size on disk, whether it is gzipped, estimates of the number of rows, reads,
sequences or variants scaled from the prefix, the columns with guessed types, read
lengths, sample names, and a hint or an error for the person. Standard library only.
"""
import gzip
import json
import os
import sys
import zlib

PREFIX_BYTES = 4 * 1024 * 1024  # decompressed bytes read at most
SAMPLE_ROWS = 200  # rows used to guess column types


def guess_dtype(values):
    kind = "int"
    seen = False
    for v in values:
        v = v.strip()
        if v == "" or v.upper() in ("NA", "NAN", "NULL", "."):
            continue
        seen = True
        if kind == "int":
            try:
                int(v)
                continue
            except ValueError:
                kind = "float"
        if kind == "float":
            try:
                float(v)
                continue
            except ValueError:
                return "string"
    return kind if seen else "string"


def read_prefix(path):
    """The decompressed prefix, whether the whole file was read, the compressed bytes
    consumed (for scaling estimates) and whether the file is gzip."""
    with open(path, "rb") as raw:
        magic = raw.read(2)
        raw.seek(0)
        if magic == b"\x1f\x8b":
            decomp = zlib.decompressobj(16 + zlib.MAX_WBITS)
            out = bytearray()
            consumed = 0
            while len(out) < PREFIX_BYTES:
                chunk = raw.read(64 * 1024)
                if not chunk:
                    break
                consumed += len(chunk)
                out += decomp.decompress(chunk, PREFIX_BYTES - len(out))
                while decomp.unconsumed_tail and len(out) < PREFIX_BYTES:
                    out += decomp.decompress(decomp.unconsumed_tail, PREFIX_BYTES - len(out))
            complete = not raw.read(1) and not decomp.unconsumed_tail and len(out) < PREFIX_BYTES
            return bytes(out), complete, consumed, True
        data = raw.read(PREFIX_BYTES + 1)
        complete = len(data) <= PREFIX_BYTES
        data = data[:PREFIX_BYTES]
        return data, complete, len(data), False


def strip_gz(name):
    name = name.lower()
    return name[:-3] if name.endswith(".gz") else name


def detect_format(name, text):
    base = strip_gz(name)
    for ext, fmt in (
        ((".vcf",), "vcf"),
        ((".fastq", ".fq"), "fastq"),
        ((".fasta", ".fa", ".fna", ".faa", ".ffn"), "fasta"),
        ((".tsv", ".tab"), "tsv"),
        ((".csv",), "csv"),
    ):
        if base.endswith(ext):
            return fmt
    head = text[:4096]
    if head.startswith("##fileformat=VCF"):
        return "vcf"
    if head.startswith(">"):
        return "fasta"
    first = head.split("\n", 4)
    if head.startswith("@") and len(first) > 2 and first[2].startswith("+"):
        return "fastq"
    if "\t" in first[0]:
        return "tsv"
    if "," in first[0]:
        return "csv"
    return None


def complete_lines(text, complete):
    lines = text.split("\n")
    if not complete:
        lines = lines[:-1]  # the last line may be cut by the prefix
    elif lines and lines[-1] == "":
        lines = lines[:-1]
    return [l[:-1] if l.endswith("\r") else l for l in lines]


def lengths(values):
    if not values:
        return None
    return {"min": min(values), "max": max(values), "mean": round(sum(values) / len(values), 1)}


def describe(path):
    size = os.path.getsize(path)
    data, complete, consumed, gz = read_prefix(path)
    text = data.decode("utf-8", errors="replace")
    out = {"format": None, "size": size, "gzipped": gz}
    fmt = detect_format(os.path.basename(path), text)
    lines = complete_lines(text, complete)
    used = len("\n".join(lines).encode("utf-8", errors="replace")) + (1 if lines else 0)
    # The share of the file the complete lines stand for, in bytes on disk.
    share = consumed * (used / len(data)) if data else 0

    def estimate(count):
        if complete:
            return count, True
        if share <= 0:
            return None, False
        return int(round(count * size / share)), False

    if fmt in ("csv", "tsv"):
        out["format"] = fmt
        sep = "," if fmt == "csv" else "\t"
        import csv

        rows = list(csv.reader(lines, delimiter=sep))
        if not rows:
            out["hint"] = "The file holds no complete line in its first part."
            return out
        header, body = rows[0], rows[1:]
        columns = []
        for i, name in enumerate(header):
            values = [r[i] for r in body[:SAMPLE_ROWS] if i < len(r)]
            columns.append({"name": name, "dtype": guess_dtype(values)})
        out["n_columns"] = len(header)
        out["columns"] = columns
        n, exact = estimate(len(body))
        out["num_rows" if exact else "approx_rows"] = n
        return out
    if fmt == "fasta":
        out["format"] = "fasta"
        seqs, current = [], None
        for line in lines:
            if line.startswith(">"):
                if current is not None:
                    seqs.append(current)
                current = 0
            elif current is not None:
                current += len(line.strip())
        if current is not None and complete:
            seqs.append(current)
        n, exact = estimate(sum(1 for l in lines if l.startswith(">")))
        out["approx_sequences"] = n
        out["read_length"] = lengths(seqs)
        return out
    if fmt == "fastq":
        out["format"] = "fastq"
        records = len(lines) // 4
        reads = [len(lines[i * 4 + 1]) for i in range(records)]
        n, exact = estimate(records)
        out["approx_reads"] = n
        out["read_length"] = lengths(reads)
        return out
    if fmt == "vcf":
        out["format"] = "vcf"
        samples = []
        variants = 0
        for line in lines:
            if line.startswith("#CHROM"):
                samples = line.split("\t")[9:]
            elif line and not line.startswith("#"):
                variants += 1
        n, exact = estimate(variants)
        out["approx_variants"] = n
        out["samples"] = samples
        return out
    out["format"] = strip_gz(os.path.basename(path)).rsplit(".", 1)[-1] if "." in path else None
    out["hint"] = (
        "This probe reads CSV, TSV, FASTA, FASTQ and VCF files (plain or gzip). For other "
        "formats, open the file with a library that streams it (for example h5py, pyarrow "
        "or pysam) and read only its header and a few records."
    )
    return out


def main():
    if len(sys.argv) != 2:
        print("usage: large_file_probe.py FILE", file=sys.stderr)
        return 2
    path = sys.argv[1]
    try:
        result = describe(path)
    except (OSError, EOFError, zlib.error, gzip.BadGzipFile) as e:
        result = {"error": "Could not read %s: %s" % (os.path.basename(path), e)}
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
