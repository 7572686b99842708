#!/usr/bin/env python3
"""Opens a workbook the connectors wrote and prints what a reader sees, as one JSON object:
the entries in archive order with their compression method and the DOS date and time read
from the central directory, whether any entry needed ZIP64, and every part parsed as XML
(sheet names, and each worksheet's cells as {reference: text}).

    check_workbook.py FILE
"""
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

SML = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def main():
    path = sys.argv[1]
    out = {"entries": [], "sheets": [], "cells": {}}
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            out["entries"].append({
                "name": info.filename,
                "deflate": info.compress_type == zipfile.ZIP_DEFLATED,
                "date_time": list(info.date_time),
                "zip64": info.extract_version >= 45 or info.file_size >= 0xFFFFFFFF,
                "extra": len(info.extra),
            })
            root = ET.fromstring(archive.read(info.filename))
            if info.filename == "xl/workbook.xml":
                out["sheets"] = [dict(sheet.attrib) for sheet in root.iter(SML + "sheet")]
            if info.filename.startswith("xl/worksheets/"):
                cells = {}
                rows = []
                for row in root.iter(SML + "row"):
                    rows.append(row.attrib["r"])
                    for cell in row.iter(SML + "c"):
                        cells[cell.attrib["r"]] = "".join(t.text or "" for t in cell.iter(SML + "t"))
                out["cells"][info.filename] = {"rows": rows, "cells": cells}
    print(json.dumps(out))


if __name__ == "__main__":
    main()
