#!/usr/bin/env python3
"""Checks the documentation against the tree.

    check_docs.py <source dir>

1. Every relative link in README.md and docs/**/*.md names a file that
   exists and, where it names a heading (#anchor), a heading of that page.
2. Every setting the code reads appears in docs/settings.md in backticks:
   the INI keys (the defaults table and the getSetting* calls), the
   quelnet_param columns (the schema and the getParam* calls), the
   Communication_Param set names and parameters (the default rows and the
   readers of a parameter set).

Prints one line per fault and exits 1 when there is any.
"""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
INLINE_CODE = re.compile(r"`[^`]*`")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")

SOURCE_DIRS = ["base", "app", "db", "gateway", "transport", "telegram", "device", "timeswitch", "platform"]
# A call that reads one setting or parameter by its literal name.
READERS = [
    re.compile(r"\b(?:getSetting|getSettingInt|getSettingInt64|getParam|getParamInt)\(\s*\"(\w+)\""),
    re.compile(r"(?:->|\.)(?:getInt|getValue)\(\s*\"(\w+)\""),  # a channel's parameter set
    re.compile(r"\bset\.find\(\s*\"(\w+)\""),  # the installation check's copy of a set
    re.compile(r"\btrimByRunningNumber\([^;]*?\"(\w+)\"\s*\)"),  # the log tables' row limits
]


def text_lines(path):
    """The lines of a Markdown file outside code blocks, inline code removed."""
    fenced = False
    indented = False
    previous_blank = True
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        blank = not line.strip()
        indented = (line.startswith("    ") or line.startswith("\t")) and (previous_blank or indented) and not blank
        previous_blank = blank
        if fenced or indented:
            continue
        yield number, INLINE_CODE.sub("", line)


def anchors(path):
    """GitHub's anchors for the headings of a Markdown file."""
    seen = {}
    result = set()
    fenced = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.lstrip().startswith("```"):
            fenced = not fenced
        match = None if fenced else HEADING.match(line)
        if not match:
            continue
        slug = re.sub(r"[^\w\- ]", "", match.group(2).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def check_links(root):
    faults = []
    pages = [root / "README.md"] + sorted((root / "docs").rglob("*.md"))
    for page in pages:
        for number, line in text_lines(page):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # http:, https:, mailto: ...
                file_part, _, anchor = target.partition("#")
                linked = (page.parent / file_part).resolve() if file_part else page
                where = f"{page.relative_to(root)}:{number}: {target}"
                if not linked.exists():
                    faults.append(f"{where}: no such file")
                elif anchor and (linked.suffix != ".md" or anchor not in anchors(linked)):
                    faults.append(f"{where}: no heading #{anchor} in {linked.name}")
    return faults


def names_read(root):
    """Every setting, property, parameter and parameter-set name the code reads."""
    names = set()
    for folder in SOURCE_DIRS:
        for source in sorted((root / folder).rglob("*")):
            if source.suffix in (".cpp", ".h"):
                text = source.read_text(encoding="utf-8")
                for reader in READERS:
                    names.update(reader.findall(text))
    settings = (root / "base" / "settings.cpp").read_text(encoding="utf-8")
    names.update(re.findall(r"\{\"(?:Database|Quelnet|Debug)\",\s*\"(\w+)\"", settings))
    comm = (root / "db" / "comm_params.cpp").read_text(encoding="utf-8")
    names.update(re.findall(r"\{\"(\w+)\",\s*(?:\"[^\"]*\"|getSetting\(\"\w+\"\))\}", comm))
    drivers = re.search(r"kDriverNames\s*=\s*\{([^}]*)\}", (root / "telegram" / "driver_params.h").read_text(encoding="utf-8"))
    names.update(re.findall(r"\"(\w+)\"", drivers.group(1)))
    schema = (root / "schema" / "02_registry.sql").read_text(encoding="utf-8")
    table = re.search(r"CREATE TABLE quelnet_param \((.*?)\n\);", schema, re.S | re.I)
    names.update(re.findall(r"^\s+(\w+)\s+(?:VARCHAR|INT)", table.group(1), re.M))
    return names


def check_settings(root):
    reference = (root / "docs" / "settings.md").read_text(encoding="utf-8")
    documented = set(re.findall(r"`(\w+)`", reference))
    return [f"docs/settings.md: `{name}` is named by the code (read, or given a default) but not documented"
            for name in sorted(names_read(root) - documented)]


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = check_links(root) + check_settings(root)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("documentation links and settings reference: OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
