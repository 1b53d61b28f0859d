#!/usr/bin/env python3
"""Reading accuracy of the local text reader on documents with ground truth.

Runs `pellory-cli read --mode OCR` on every document under the given folders that has ground truth beside
it, and prints per source (the first folder below the given one) and overall the share of right dates,
totals (exact to the cent) and sellers (normalised containment), and where the ground truth gives them of
invoice numbers (exact) and VAT (to the cent), the time per document with the machine's load, and a list of
the misses with what was read.

Ground truth that is understood, beside a document of the same stem:
  X.key.json  {"company", "date", "total"}                (dates such as 25/12/2018, 21-11-16, 03 MAR 2018)
  X.gt.json   {"supplier_name", "date", "total_amount"}   or {"receipts" or "invoices": [those, ...]}
              with "kind", also "vat", "invoice_number", "card_evidence" (true, false or null),
              "card_digits", "loyalty_digits", "layout", and beside them or beside the "receipts"
              list "turn", "tilt" and "capture": a drawn document of `pellory-cli draw`, whose
              VAT, card evidence and kind are scored too, and whose parts (slips and purchases,
              upright and turned, scans and photos, ...) are reported apart
              {"merchant", "date", "total"}               or {"store_name": [...]} (seller only)
              {"seller_name", "issue_date", "grand_total", "invoice_number", "tax_total"}
                                                      (an electronic invoice's summary)
  X.json      [{"issuer", "date", "amount"}]              (an invoice's expected extraction)
  a file name merchant_DDMMYYYY_items_totalcents.jpg      (when no ground-truth file is beside it)

A field the ground truth does not give is not counted. A document holding several receipts is matched one to
one with the records read, best matches first. Card evidence is scored three ways: found where payment-card
digits are printed (and holding those digits when the truth names them), none taken where no payment-card
digits are printed, and the loyalty card's digits never taken.

  tools/accuracy.py [--cli PATH] [--json OUT] [--quiet] [--jobs N] [FOLDER ...]

--jobs N reads N documents at a time in separate processes; the CPU time of each document is that of its own
process (taken when it is reaped), so it stays right however many run together.

FOLDER defaults to ../shared/testdata beside the repository; --cli defaults to build/rel/bin/pellory-cli.
A source is the first folder below FOLDER, or its first two levels when the first holds only folders.
Standard library only.
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unicodedata
from decimal import Decimal, InvalidOperation
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
DOCUMENT_EXTENSIONS = {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp", ".webp", ".gif", ".heic", ".heif", ".pdf"}
MONTHS = {m: i + 1 for i, m in enumerate(
    ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"])}
FILE_NAME_TRUTH = re.compile(r"^([A-Za-z0-9-]+)_(\d{2})(\d{2})(\d{4})_\d+_(\d+)$")


# ---- ground truth ----------------------------------------------------------------------------------------

def iso_date(text):
    """The ISO form of a ground-truth date, or None."""
    if not text:
        return None
    text = str(text).strip()
    m = re.fullmatch(r"(\d{4})-(\d{1,2})-(\d{1,2})", text)
    if m:
        y, mo, d = int(m[1]), int(m[2]), int(m[3])
    else:
        m = re.fullmatch(r"(\d{1,2})[/.-](\d{1,2})[/.-](\d{2}|\d{4})", text)
        if m:
            d, mo, y = int(m[1]), int(m[2]), int(m[3])
        else:
            m = re.fullmatch(r"(\d{1,2})\s*([A-Za-z]{3})[A-Za-z]*\s*(\d{2}|\d{4})", text)
            if not m or m[2].lower() not in MONTHS:
                return None
            d, mo, y = int(m[1]), MONTHS[m[2].lower()], int(m[3])
    if y < 100:
        y += 2000 if y < 69 else 1900
    try:
        return datetime.date(y, mo, d).isoformat()
    except ValueError:
        return None


def cents(value):
    """A ground-truth or read amount as a two-place Decimal, or None."""
    if value is None or value == "":
        return None
    text = re.sub(r"[^\d.,-]", "", str(value)).replace(",", ".")
    try:
        return Decimal(text).quantize(Decimal("0.01"))
    except InvalidOperation:
        return None


def truth_item(seller=None, date=None, total=None, number=None, vat=None, extra=None):
    """A ground-truth receipt. `extra` (a drawn document's truth) may add the VAT ("" when none is printed),
    whether payment-card digits are printed (card_evidence) and the kind."""
    item = {"seller": seller or None, "date": iso_date(date), "total": cents(total),
            "number": str(number).strip() if number not in (None, "") else None, "vat": cents(vat)}
    extra = extra or {}
    if "vat" in extra:
        item["vat"] = cents(extra["vat"]) if extra["vat"] != "" else ""
    if extra.get("invoice_number"):
        item["number"] = str(extra["invoice_number"]).strip()
    item["card"] = extra.get("card_evidence")
    item["card_digits"] = extra.get("card_digits") or None
    item["loyalty_digits"] = extra.get("loyalty_digits") or None
    item["kind"] = extra.get("kind")
    for key in ("layout", "turn", "tilt", "capture", "look", "two"):
        item[key] = extra.get(key)
    return item


def truths_of(document):
    """The ground-truth receipts of a document (a list), or None when it has none."""
    stem = document.with_suffix("")
    key, gt = Path(str(stem) + ".key.json"), Path(str(stem) + ".gt.json")
    if key.exists():
        data = json.loads(key.read_text(encoding="utf-8"))
        return [truth_item(data.get("company"), data.get("date"), data.get("total"))]
    if gt.exists():
        data = json.loads(gt.read_text(encoding="utf-8"))
        photo = {k: data[k] for k in ("turn", "tilt", "capture", "look") if k in data}
        for several in ("receipts", "invoices"):
            if isinstance(data.get(several), list):
                return [truth_item(r.get("supplier_name"), r.get("date"), r.get("total_amount"),
                                   extra=dict(r, **photo, two=True) if "kind" in r else None)
                        for r in data[several]]
        if "supplier_name" in data or "total_amount" in data:
            return [truth_item(data.get("supplier_name"), data.get("date"), data.get("total_amount"),
                               extra=data if "kind" in data else None)]
        if "merchant" in data:
            return [truth_item(data.get("merchant"), data.get("date"), data.get("total"))]
        if "seller_name" in data or "grand_total" in data:
            return [truth_item(data.get("seller_name"), data.get("issue_date"), data.get("grand_total"),
                               data.get("invoice_number"), data.get("tax_total"))]
        if "store_name" in data:
            names = data["store_name"]
            return [truth_item(names[0] if isinstance(names, list) and names else names)]
        return None
    plain = Path(str(stem) + ".json")
    if plain.exists():
        try:
            data = json.loads(plain.read_text(encoding="utf-8"))
        except ValueError:
            data = None
        if isinstance(data, list) and data and isinstance(data[0], dict) and "issuer" in data[0]:
            return [truth_item(data[0].get("issuer"), data[0].get("date"), data[0].get("amount"))]
    m = FILE_NAME_TRUTH.match(document.stem)
    if m:
        return [truth_item(m[1], f"{m[4]}-{m[3]}-{m[2]}", Decimal(m[5]) / 100)]
    return None


def documents(folder):
    for path in sorted(folder.rglob("*")):
        if path.is_file() and path.suffix.lower() in DOCUMENT_EXTENSIONS and not path.name.startswith("."):
            truths = truths_of(path)
            if truths:
                yield path, truths


# ---- comparison ------------------------------------------------------------------------------------------

def folded(text):
    """Letters and digits only, without accents, case-folded."""
    text = unicodedata.normalize("NFKD", text or "")
    text = "".join(c for c in text if not unicodedata.combining(c)).casefold()
    return re.sub(r"[^0-9a-z]", "", text)


def seller_right(truth, record):
    """The expected seller is contained in the company or merchant read, or one of them holds at least
    60 % of the expected name's characters and lies wholly inside it."""
    want = folded(truth)
    if not want:
        return None
    for field in ("company", "merchant"):
        got = folded(record.get(field))
        if not got:
            continue
        if want in got or (got in want and len(got) >= 0.6 * len(want)):
            return True
    return False


def judge(truth, record):
    """Per field: True, False, or None when the ground truth does not give it."""
    result = {}
    result["date"] = None if truth["date"] is None else record.get("date") == truth["date"]
    result["total"] = None if truth["total"] is None else cents(record.get("total")) == truth["total"]
    result["seller"] = None if truth["seller"] is None else seller_right(truth["seller"], record)
    result["number"] = None if truth.get("number") is None else (record.get("invoice") or "").strip() == truth["number"]
    result["vat"] = None
    if truth.get("vat") is not None:
        got = cents(record.get("vat"))
        result["vat"] = got == truth["vat"] if truth["vat"] != "" else got is None
    evidence = (record.get("card_evidence") or "").strip()
    runs = re.findall(r"\d+", evidence)
    result["card"] = result["no card"] = result["loyalty"] = None
    if truth.get("card") is True:  # printed payment-card digits found (those digits, when named)
        want = truth.get("card_digits")
        result["card"] = bool(evidence) and (not want or any(run.endswith(want) for run in runs))
    elif truth.get("card") is False:  # none taken where no payment-card digits are printed
        result["no card"] = not evidence
    loyal = truth.get("loyalty_digits")
    if loyal and loyal != truth.get("card_digits"):  # the loyalty card's digits never taken for a payment card
        result["loyalty"] = not any(run.endswith(loyal) for run in runs)
    result["kind"] = None if truth.get("kind") is None else record.get("kind") == truth["kind"]
    return result


def in_text(field, want, text):
    """Whether the wanted value stands in the recognised text (None when that cannot be told): a miss of a
    value the text does not hold is one of recognition, which no reading rule can mend."""
    if want in (None, "", "digits"):
        return None
    flat = re.sub(r"(?<=\d) (?=\d{3}[.,]\d{2}\b)", "", text or "")
    if field in ("total", "vat"):
        found = want in flat or want.replace(".", ",") in flat
        return found or (None if field == "vat" else False)  # several rates' VAT need not be printed summed
    if field == "date":
        y, m, d = want.split("-")
        return any(form in flat for form in (f"{d}.{m}.{y}", want, f"{d}.{m}.{y[2:]}", f"{d}/{m}/{y}",
                                               f"{d}-{m}-{y}", f"{int(d)}.{int(m)}.{y}", f"{y}.{m}.{d}"))
    if field == "seller":
        return folded(want) in folded(text)
    if field in ("number", "card"):
        return want in flat
    return None


def matched(truths, records):
    """Pairs (truth, record or {}) one to one, the pairs with most right fields first."""
    scored = []
    for t, truth in enumerate(truths):
        for r, record in enumerate(records):
            right = sum(1 for v in judge(truth, record).values() if v)
            scored.append((-right, t, r))
    scored.sort()
    used_t, used_r, pairs = set(), set(), {}
    for _, t, r in scored:
        if t in used_t or r in used_r:
            continue
        used_t.add(t)
        used_r.add(r)
        pairs[t] = records[r]
    return [(truth, pairs.get(t, {})) for t, truth in enumerate(truths)]


# ---- running ---------------------------------------------------------------------------------------------

def start_read(cli, path, settings):
    """Starts one `read` of a document; its output goes to files, so many can run without filling pipes."""
    env = dict(os.environ, PELLORY_SETTINGS_DIR=settings, QT_QPA_PLATFORM="offscreen")
    out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    process = subprocess.Popen([cli, "read", "--mode", "OCR", str(path)], stdout=out, stderr=err, env=env)
    return {"process": process, "out": out, "err": err, "start": time.monotonic()}


def finish_read(job, status, usage):
    """The records read, wall and CPU time, and the failure message of a reaped `read`."""
    job["process"].returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - job["start"]
    cpu = usage.ru_utime + usage.ru_stime
    job["out"].seek(0)
    job["err"].seek(0)
    stdout, stderr = job["out"].read(), job["err"].read()
    job["out"].close()
    job["err"].close()
    try:
        records = json.loads(stdout.decode("utf-8"))
    except ValueError:
        records = []
    records = [r for r in records if isinstance(r, dict) and r.get("kind") in ("purchase", "card", "support")]
    error = stderr.decode("utf-8", "replace").strip().splitlines()
    failure = [line for line in error if not line.startswith("Reading ")]
    return records, wall, cpu, (failure[-1] if job["process"].returncode and failure else "")


def read_all(cli, work, jobs, settings_root, progress):
    """Reads every (path, ...) of `work`, at most `jobs` at a time; yields (index, records, wall, cpu, failure)
    as each finishes. Each child is reaped with wait4, which gives that child's own resource usage."""
    pending = list(enumerate(work))
    running = {}  # pid -> (index, job, slot)
    free_slots = list(range(jobs))
    while pending or running:
        while pending and free_slots:
            index, path = pending.pop(0)
            slot = free_slots.pop(0)
            settings = os.path.join(settings_root, f"slot{slot}")
            os.makedirs(settings, exist_ok=True)
            job = start_read(cli, path, settings)
            running[job["process"].pid] = (index, job, slot)
        pid, status, usage = os.wait4(-1, 0)
        if pid not in running:
            continue
        index, job, slot = running.pop(pid)
        free_slots.append(slot)
        records, wall, cpu, failure = finish_read(job, status, usage)
        if progress:
            print(f"  {work[index]}  {wall:.2f} s", file=sys.stderr)
        yield index, records, wall, cpu, failure


def source_of(folder, relative):
    """The first folder of a document below FOLDER, or its first two when the first holds only folders."""
    if len(relative.parts) < 2:
        return folder.name
    first = folder / relative.parts[0]
    if len(relative.parts) > 2 and not any(p.is_file() for p in first.iterdir()):
        return "/".join(relative.parts[:2])
    return relative.parts[0]


def load():
    return os.getloadavg()[0]


def share(right, counted):
    return f"{right}/{counted} {100.0 * right / counted:5.1f} %" if counted else "-"


# The parts of a drawn set reported apart: (label, test on a result's truth).
def _tilt(truth):
    try:
        return abs(float(truth.get("tilt") or 0))
    except ValueError:
        return 0.0


PARTS = [
    ("slips", lambda t: t.get("layout") == "slip"),
    ("purchases", lambda t: t.get("layout") in ("till", "invoice", "hotel")),
    ("  till receipts", lambda t: t.get("layout") == "till"),
    ("  shop invoices", lambda t: t.get("layout") == "invoice"),
    ("  hotel invoices", lambda t: t.get("layout") == "hotel"),
    ("upright", lambda t: t.get("turn") in ("0", None) and t.get("layout")),
    ("turned 90/270", lambda t: t.get("turn") in ("90", "270")),
    ("turned 180", lambda t: t.get("turn") == "180"),
    ("tilted 3-8 degrees", lambda t: t.get("layout") and _tilt(t) >= 3),
    ("scans", lambda t: t.get("capture") == "scan"),
    ("photos", lambda t: t.get("capture") == "photo"),
    ("two on a photo", lambda t: t.get("two") == "True"),
    ("loyalty line printed", lambda t: bool(t.get("loyalty_digits"))),
    ("shadow across", lambda t: "'shadow'" in (t.get("look") or "")),
    ("no shadow", lambda t: t.get("layout") and "'shadow'" not in (t.get("look") or "")),
    ("faded or pale print", lambda t: "'faded'" in (t.get("look") or "") or "'pale'" in (t.get("look") or "")),
    ("dot-matrix print", lambda t: "'dot-matrix'" in (t.get("look") or "")),
    ("folded", lambda t: "'crease'" in (t.get("look") or "")),
    ("blurred", lambda t: "'blur'" in (t.get("look") or "")),
    ("light surface", lambda t: "'light surface'" in (t.get("look") or "")),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folders", nargs="*", type=Path)
    parser.add_argument("--cli", default=str(REPO / "build/rel/bin/pellory-cli"))
    parser.add_argument("--json", type=Path, help="also write every result to this file")
    parser.add_argument("--quiet", action="store_true", help="no per-document progress")
    parser.add_argument("--jobs", type=int, default=1, help="documents read at a time (default 1)")
    args = parser.parse_args()
    folders = args.folders or [REPO.parent / "shared/testdata"]
    if not Path(args.cli).exists():
        sys.exit(f"{args.cli} not found: build it first (see the usage above)")
    if args.jobs < 1:
        sys.exit("--jobs must be at least 1")

    work = []  # (path, relative, source, truths)
    for folder in folders:
        folder = folder.resolve()
        for path, truths in documents(folder):
            relative = path.relative_to(folder)
            work.append((path, relative, source_of(folder, relative), truths))

    done = {}
    start_load = load()
    with tempfile.TemporaryDirectory() as settings:
        for index, records, wall, cpu, failure in read_all(
                args.cli, [w[0] for w in work], args.jobs, settings, not args.quiet):
            done[index] = (records, wall, cpu, failure, load())
    end_load = load()

    results = []
    for index, (path, relative, source, truths) in enumerate(work):
        records, wall, cpu, failure, at_load = done[index]
        for number, (truth, record) in enumerate(matched(truths, records)):
            results.append({
                "source": source, "file": str(relative), "index": number,
                "receipts": len(truths), "records": len(records),
                "wall": wall / len(truths), "cpu": cpu / len(truths), "load": at_load,
                "failure": failure, "verdict": judge(truth, record),
                "truth": {k: (str(v) if v is not None else None) for k, v in truth.items()},
                "read": {k: record.get(k, "") for k in
                         ("company", "merchant", "date", "total", "kind", "invoice", "vat", "card_evidence")},
                "text": record.get("text", ""),
            })

    fields = ["date", "total", "seller"]
    fields += [f for f in ("number", "vat", "card", "no card", "loyalty", "kind")
               if any(r["verdict"][f] is not None for r in results)]

    def summary(label, rows):
        if not rows:
            return
        line = [f"{label:<26}", f"{len(rows):>3}"]
        for field in fields:
            counted = [r for r in rows if r["verdict"][field] is not None]
            line.append(f"{share(sum(1 for r in counted if r['verdict'][field]), len(counted)):>15}")
        wall = sum(r["wall"] for r in rows) / len(rows)
        cpu = sum(r["cpu"] for r in rows) / len(rows)
        line.append(f"{wall:7.2f} s {cpu:7.2f} s")
        print("  ".join(line))

    heads = {"date": "dates", "total": "totals", "seller": "sellers", "number": "numbers", "vat": "VAT",
             "card": "card found", "no card": "no card taken", "loyalty": "loyalty not taken", "kind": "kinds"}
    header = f"{'source':<26}  {'n':>3}  " + "  ".join(f"{heads[f]:>15}" for f in fields) + \
        f"  {'wall/doc':>9} {'cpu/doc':>9}"
    print(header)
    for source in sorted({r["source"] for r in results}):
        summary(source, [r for r in results if r["source"] == source])
    summary("all", results)
    drawn = [r for r in results if r["truth"].get("layout")]
    if drawn:
        print("\nparts of the drawn documents:")
        print(header.replace("source", "part  ", 1))
        for label, test in PARTS:
            summary(label, [r for r in drawn if test(r["truth"])])
    print(f"load average (1 min) at start {start_load:.2f}, at end {end_load:.2f}; {args.jobs} job(s)")

    print("\nmisses (\"lost\": the wanted value is not in the recognised text, so recognition lost it):")
    reads = {"number": "invoice", "card": "card_evidence", "no card": "card_evidence", "loyalty": "card_evidence"}
    wants = {"no card": "card", "loyalty": "loyalty_digits"}

    def want_of(r, f):
        return r["truth"]["card_digits"] or "digits" if f == "card" else r["truth"][wants.get(f, f)]

    for r in results:
        wrong = [f for f, v in r["verdict"].items() if v is False]
        if not wrong and not r["failure"]:
            continue
        name = r["file"] + (f" #{r['index'] + 1}" if r["receipts"] > 1 else "")
        print(f"- {name} ({r['records']} record(s) read): " + "; ".join(
            f"{f} want {want_of(r, f)!r} read "
            + (repr(r["read"]["company"]) + " / " + repr(r["read"]["merchant"]) if f == "seller"
               else repr(r["read"][reads.get(f, f)]))
            + (" (lost)" if r["records"] and in_text(f, want_of(r, f), r["text"]) is False else "")
            for f in wrong) + (f"; failed: {r['failure']}" if r["failure"] else ""))
    if args.json:
        args.json.write_text(json.dumps(results, indent=1, ensure_ascii=False), encoding="utf-8")


if __name__ == "__main__":
    main()
