#!/usr/bin/env python3
"""Keeps the records of bench experiments inside a biome, in the files Quamor's Bench reads:

    experiments/<folder>/experiment.json   the record (rewritten atomically)
    experiments/<folder>/protocol.json     the protocol the experiment follows (optional)
    experiments/<folder>/events.jsonl      the journal (append-only, one JSON object a line)
    experiments/<folder>/reports/...       reports named by the record

Only the standard library is used. Every command prints one JSON object on success and
exits with status 2 and a sentence on standard error when it refuses.
"""
import argparse
import datetime
import json
import os
import re
import sys
import tempfile
import uuid


class Refused(Exception):
    pass


def now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds").replace("+00:00", "Z")


def valid_folder(name):
    return bool(name) and name not in (".", "..") and "/" not in name and "\\" not in name


def inner_path(path):
    """A path inside the experiment folder: no empty, "." or ".." segment."""
    segments = re.split(r"[/\\]", path)
    if any(s in ("", ".", "..") for s in segments):
        raise Refused("The path %r must stay inside the experiment folder." % path)
    return "/".join(segments)


def slug(text):
    cleaned = re.sub(r"[^A-Za-z0-9]+", "-", text).strip("-").lower()
    return cleaned[:48] or "experiment"


def write_atomic(path, text):
    """Writes a sibling temporary file, syncs it and renames it over the target, so a reader
    never sees half a record and a crash leaves the previous one."""
    folder = os.path.dirname(path)
    fd, temp = tempfile.mkstemp(prefix=".tmp-", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            out.write(text)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temp, path)
    except BaseException:
        if os.path.exists(temp):
            os.unlink(temp)
        raise


class Experiment:
    def __init__(self, biome, folder):
        if not valid_folder(folder):
            raise Refused("The experiment folder %r is not a plain folder name." % folder)
        self.root = os.path.join(os.path.abspath(biome), "experiments", folder)
        self.folder = folder

    @property
    def record_path(self):
        return os.path.join(self.root, "experiment.json")

    def load(self):
        try:
            with open(self.record_path, encoding="utf-8") as f:
                record = json.load(f)
        except FileNotFoundError:
            raise Refused("There is no experiment in experiments/%s." % self.folder)
        if not isinstance(record, dict) or not isinstance(record.get("experiment_id"), str):
            raise Refused("experiments/%s/experiment.json is not an experiment record." % self.folder)
        return record

    def save(self, record):
        record["updated_at"] = now()
        write_atomic(self.record_path, json.dumps(record, indent=2, ensure_ascii=False) + "\n")

    def append(self, event_type, payload, **extra):
        event = {"event_id": str(uuid.uuid4()), "type": event_type, "recorded_at": now(), "payload": payload}
        event.update({k: v for k, v in extra.items() if v is not None})
        line = json.dumps(event, ensure_ascii=False) + "\n"
        fd = os.open(os.path.join(self.root, "events.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
        try:
            os.write(fd, line.encode("utf-8"))
            os.fsync(fd)
        finally:
            os.close(fd)
        return event


def steps_of(exp):
    try:
        with open(os.path.join(exp.root, "protocol.json"), encoding="utf-8") as f:
            protocol = json.load(f)
    except (FileNotFoundError, ValueError):
        return []
    steps = protocol.get("steps") if isinstance(protocol, dict) else None
    return [s.get("step_id") for s in steps or [] if isinstance(s, dict)]


def cmd_create(args):
    biome = os.path.abspath(args.biome)
    if not os.path.isdir(biome):
        raise Refused("The biome folder %s does not exist." % biome)
    experiment_id = args.experiment_id or "EXP-%s-%s" % (datetime.date.today().strftime("%Y%m%d"), uuid.uuid4().hex[:6])
    folder = args.folder or "%s-%s" % (datetime.date.today().isoformat(), slug(args.title))
    exp = Experiment(biome, folder)
    if os.path.exists(exp.root):
        raise Refused("experiments/%s already exists; choose another folder." % folder)
    os.makedirs(exp.root)
    stamp = now()
    record = {
        "experiment_id": experiment_id,
        "title": args.title,
        "status": "preparing",
        "started": False,
        "created_at": stamp,
        "updated_at": stamp,
        "created_by": args.author or "local",
        "conversation_ids": [args.conversation] if args.conversation else [],
        "objective": args.objective or "",
        "hypotheses": list(args.hypothesis or []),
        "samples": list(args.sample or []),
        "step_status": {},
        "timers": [],
        "reports": [],
        "files": [],
    }
    if args.protocol:
        with open(args.protocol, encoding="utf-8") as f:
            protocol = json.load(f)
        write_atomic(os.path.join(exp.root, "protocol.json"), json.dumps(protocol, indent=2, ensure_ascii=False) + "\n")
    exp.save(record)
    exp.append("experiment_created", {"title": args.title})
    return {"experiment_id": experiment_id, "folder": folder}


def cmd_show(args):
    exp = Experiment(args.biome, args.folder)
    return exp.load()


def cmd_link(args):
    exp = Experiment(args.biome, args.folder)
    record = exp.load()
    ids = record.setdefault("conversation_ids", [])
    if args.conversation not in ids:
        ids.append(args.conversation)
        exp.save(record)
        exp.append("experiment_updated", {"changed": ["conversation_ids"]})
    return {"conversation_ids": ids}


def cmd_status(args):
    exp = Experiment(args.biome, args.folder)
    record = exp.load()
    was_started = record.get("started") is True
    record["status"] = args.status
    if args.status == "active":
        record["started"] = True
    exp.save(record)
    kinds = {"active": "manipulation_resumed" if was_started else "manipulation_started", "paused": "manipulation_stopped"}
    exp.append(kinds.get(args.status, "experiment_updated"), {"text": args.note or "", "changed": ["status"]})
    return {"status": args.status}


def cmd_step(args):
    exp = Experiment(args.biome, args.folder)
    record = exp.load()
    if args.step not in steps_of(exp):
        raise Refused("The protocol of this experiment has no step %r." % args.step)
    if args.status == "current":
        record["current_step_id"] = args.step
        event = exp.append("step_started", {}, step_id=args.step)
    else:
        record.setdefault("step_status", {})[args.step] = args.status
        kind = "step_completed" if args.status == "done" else "step_skipped"
        event = exp.append(kind, {"reason": args.note} if args.note else {}, step_id=args.step)
    exp.save(record)
    return {"event_id": event["event_id"]}


def cmd_event(args):
    exp = Experiment(args.biome, args.folder)
    exp.load()
    try:
        payload = json.loads(args.payload)
    except ValueError:
        raise Refused("--payload must be a JSON object.")
    if not isinstance(payload, dict):
        raise Refused("--payload must be a JSON object.")
    event = exp.append(
        args.type,
        payload,
        step_id=args.step,
        sample_ids=args.sample or None,
        occurred_at=args.occurred_at,
        occurred_at_approximate=True if args.approximate else None,
        author_id=args.author,
        evidence_status=args.evidence,
        source={"quote": args.quote} if args.quote else None,
    )
    exp.save(exp.load())
    return {"event_id": event["event_id"]}


def cmd_correct(args):
    exp = Experiment(args.biome, args.folder)
    exp.load()
    try:
        value = json.loads(args.value)
    except ValueError:
        value = args.value
    event = exp.append("correction", {"corrects_event_id": args.event, "field": args.field, "new_value": value, "reason": args.reason or ""})
    exp.save(exp.load())
    return {"event_id": event["event_id"]}


def cmd_timer(args):
    exp = Experiment(args.biome, args.folder)
    record = exp.load()
    timers = record.setdefault("timers", [])
    if args.stop:
        for t in timers:
            if t.get("timer_id") == args.stop:
                t["status"] = "done"
        exp.save(record)
        exp.append("timer_cancelled", {"timer_id": args.stop, "reason": args.note or ""})
        return {"timer_id": args.stop}
    timer_id = args.id or "timer-%s" % uuid.uuid4().hex[:8]
    deadline = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=args.seconds)
    timers.append({"timer_id": timer_id, "label": args.label, "deadline_at": deadline.isoformat(timespec="seconds").replace("+00:00", "Z"), "status": "running"})
    exp.save(record)
    exp.append("timer_started", {"timer_id": timer_id, "label": args.label, "planned_duration_seconds": args.seconds})
    return {"timer_id": timer_id}


def cmd_report(args):
    exp = Experiment(args.biome, args.folder)
    record = exp.load()
    rel = inner_path(args.path)
    target = os.path.join(exp.root, *rel.split("/"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    text = args.text if args.text is not None else open(args.source, encoding="utf-8").read()
    write_atomic(target, text)
    record.setdefault("reports", []).append({"path": rel, "generated_at": now()})
    exp.save(record)
    exp.append("report_generated", {"path": rel})
    return {"path": "experiments/%s/%s" % (exp.folder, rel)}


def parser():
    p = argparse.ArgumentParser(description="Experiment records for Quamor's Bench.")
    sub = p.add_subparsers(dest="command", required=True)

    def command(name, fn, folder=True):
        c = sub.add_parser(name)
        c.add_argument("--biome", required=True, help="the biome (project) folder")
        if folder:
            c.add_argument("--folder", required=True, help="the experiment's folder under experiments/")
        c.set_defaults(run=fn)
        return c

    c = command("create", cmd_create, folder=False)
    c.add_argument("--title", required=True)
    c.add_argument("--folder")
    c.add_argument("--experiment-id")
    c.add_argument("--conversation")
    c.add_argument("--objective")
    c.add_argument("--hypothesis", action="append")
    c.add_argument("--sample", action="append")
    c.add_argument("--author")
    c.add_argument("--protocol", help="a protocol.json to copy into the experiment")
    command("show", cmd_show)
    c = command("link", cmd_link)
    c.add_argument("--conversation", required=True)
    c = command("status", cmd_status)
    c.add_argument("--status", required=True, choices=["preparing", "active", "paused", "done"])
    c.add_argument("--note")
    c = command("step", cmd_step)
    c.add_argument("--step", required=True)
    c.add_argument("--status", default="current", choices=["current", "done", "skipped"])
    c.add_argument("--note", help="why a step was skipped")
    c = command("event", cmd_event)
    c.add_argument("--type", required=True)
    c.add_argument("--payload", default="{}")
    c.add_argument("--step")
    c.add_argument("--sample", action="append")
    c.add_argument("--occurred-at")
    c.add_argument("--approximate", action="store_true")
    c.add_argument("--author")
    c.add_argument("--evidence")
    c.add_argument("--quote")
    c = command("correct", cmd_correct)
    c.add_argument("--event", required=True)
    c.add_argument("--field", required=True)
    c.add_argument("--value", required=True, help="the new value, as JSON (plain text is kept as text)")
    c.add_argument("--reason")
    c = command("timer", cmd_timer)
    c.add_argument("--label", default="")
    c.add_argument("--seconds", type=int, default=0)
    c.add_argument("--id")
    c.add_argument("--stop", help="the id of a timer that is cancelled")
    c.add_argument("--note")
    c = command("report", cmd_report)
    c.add_argument("--path", required=True, help="where in the experiment folder, e.g. reports/summary.md")
    c.add_argument("--text")
    c.add_argument("--source", help="a file whose text becomes the report")
    return p


def main(argv=None):
    args = parser().parse_args(argv)
    try:
        print(json.dumps(args.run(args), ensure_ascii=False))
    except Refused as refusal:
        print(str(refusal), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
