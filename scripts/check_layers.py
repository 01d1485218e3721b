#!/usr/bin/env python3
"""Checks that every include of the gateway's own sources runs downward.

Layers, lowest first (a folder may include its own files and those of lower
layers, never a layer above or another folder of its own layer):

    platform, include  the operating system's facilities; the LON wrapper's C interface
    base               messages, settings, log file, text output, time stamps
    telegram, timeswitch   codecs and plan logic
    device             device records
    db                 the database layer
    gateway            the engine (Qor core, eqor/, wum/)
    transport          the channels, one folder each
    app                the program (entry, service host, installation check)

Inside transport/ a channel folder includes nothing of another channel and
not the channel set; the shared files in transport/ itself include no channel
folder (only channel_set.* installs the channels). Inside gateway/ the EQor
and Wum folders do not include each other. Production code never includes
tests/ or tools/.

    check_layers.py [root]            exit 1 and name every upward include
    check_layers.py --mermaid [root]  print the drawing of the top folders' graph (Mermaid)
"""
import collections
import os
import re
import sys

LAYERS = [('platform', 'include'), ('base',), ('telegram', 'timeswitch'), ('device',), ('db',), ('gateway',),
          ('transport',), ('app',)]
LEVEL = {folder: n for n, group in enumerate(LAYERS) for folder in group}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SUBSYSTEMS = {'transport': ('lan', 'serial', 'gsm', 'lon', 'link_server'), 'gateway': ('eqor', 'wum')}


def unit(path):
    """The folder an include edge is drawn between: the top folder, or the
    channel/protocol folder below transport/ and gateway/."""
    parts = path.split('/')
    if parts[0] in SUBSYSTEMS and len(parts) > 2 and parts[1] in SUBSYSTEMS[parts[0]]:
        return parts[0] + '/' + parts[1]
    return parts[0]


def sources(root):
    for top in LEVEL:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith(('.h', '.cpp', '.c')):
                    full = os.path.join(dirpath, name)
                    yield os.path.relpath(full, root), full


def violation(src, inc):
    top, itop = src.split('/')[0], inc.split('/')[0]
    if itop in ('tests', 'tools'):
        return 'production code includes ' + itop + '/'
    if itop not in LEVEL:
        return None  # a system or library header written with quotes
    if itop != top:
        if LEVEL[itop] > LEVEL[top]:
            return f'{top} (layer {LEVEL[top]}) includes {itop} (layer {LEVEL[itop]}) above it'
        if LEVEL[itop] == LEVEL[top]:
            return f'{top} includes {itop} of its own layer'
        return None
    own, other = unit(src), unit(inc)
    if own == other:
        return None
    if top == 'transport':
        if other == 'transport' and inc.startswith('transport/channel_set'):
            return 'a channel includes the channel set'
        if own != 'transport' and other != 'transport':
            return f'channel {own} includes channel {other}'
        if own == 'transport' and not src.startswith('transport/channel_set'):
            return f'shared transport file includes channel {other}'
    if top == 'gateway' and own != 'gateway' and other != 'gateway':
        return f'{own} includes {other}'
    return None


def main(argv):
    mermaid = '--mermaid' in argv
    args = [a for a in argv if not a.startswith('--')]
    root = args[0] if args else os.path.join(os.path.dirname(__file__), '..')
    edges = collections.Counter()
    bad = []
    for rel, full in sources(root):
        with open(full, encoding='utf-8') as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            inc = m.group(1)
            if '/' not in inc:
                continue
            why = violation(rel, inc)
            if why:
                line = text.count('\n', 0, m.start()) + 1
                bad.append(f'{rel}:{line}: "{inc}": {why}')
            if inc.split('/')[0] in LEVEL and unit(rel) != unit(inc):
                edges[(unit(rel), unit(inc))] += 1
    if mermaid:
        # Top folders only; the channel and protocol folders inside
        # transport/ and gateway/ follow the rule above.
        top = collections.Counter()
        for (a, b), n in edges.items():
            if a.split('/')[0] != b.split('/')[0]:
                top[(a.split('/')[0], b.split('/')[0])] += n
        print('flowchart TD')
        for (a, b), n in sorted(top.items(), key=lambda e: (-LEVEL[e[0][0]], -LEVEL[e[0][1]])):
            print(f'  {a} -->|{n}| {b}')
        return 0
    for b in bad:
        print(b)
    if bad:
        print(f'{len(bad)} include(s) run upward or across; see the layer rule in docs/development.md')
        return 1
    print(f'layers: {sum(edges.values())} includes between {len({u for e in edges for u in e})} folders, all downward')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
