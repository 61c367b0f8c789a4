#!/usr/bin/env python3
"""Writes the one-file page: web/index.html with oldintro.js and oldintro.wasm inside it,
and the screenshot's encoder (oldintro-png.js and its wasm), which the served page loads
at the first screenshot.

    web_standalone.py INDEX_HTML OLDINTRO_JS OLDINTRO_WASM PNG_JS PNG_WASM OUTPUT

The wasm goes in gzipped (the page unpacks it with the browser's
DecompressionStream) and as base64, in a script element the page looks for; the script
replaces the page's <script src="oldintro.js">. The output is written beside
and renamed over, so that a page half written is never seen.
"""
import base64
import gzip
import os
import sys


def main(argv):
    if len(argv) != 7:
        sys.stderr.write("usage: web_standalone.py INDEX_HTML OLDINTRO_JS OLDINTRO_WASM PNG_JS PNG_WASM OUTPUT\n")
        return 2
    index_path, js_path, wasm_path, png_js_path, png_wasm_path, output = argv[1:]
    with open(index_path, encoding="utf-8") as f:
        page = f.read()
    scripts, wasms = [], []
    for path in (js_path, png_js_path):
        with open(path, encoding="utf-8") as f:
            scripts.append(f.read())
    for path in (wasm_path, png_wasm_path):
        with open(path, "rb") as f:
            # mtime 0: the same build gives the same file.
            wasms.append(base64.b64encode(gzip.compress(f.read(), compresslevel=9, mtime=0)).decode("ascii"))
    tag = '<script src="oldintro.js"></script>'
    if page.count(tag) != 1:
        sys.stderr.write(f"web_standalone.py: {index_path} does not load oldintro.js exactly once with {tag}\n")
        return 1
    # Inside a script element "</script" would end it early ("<\/" is the same
    # text in every string, template and regular expression), and "<!--" would
    # change how the rest is read.
    for path, script in zip((js_path, png_js_path), scripts):
        if "<!--" in script:
            sys.stderr.write(f"web_standalone.py: {path} holds '<!--', which no inline script may\n")
            return 1
    scripts = [script.replace("</script", "<\\/script") for script in scripts]
    inline = "\n".join(
        f'<script type="application/octet-stream" id="{name}" data-encoding="gzip">{wasm}</script>\n<script>{script}</script>'
        for name, wasm, script in zip(("oldintro-wasm", "oldintro-png-wasm"), wasms, scripts))
    page = page.replace(tag, inline)
    temporary = output + ".part"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(temporary, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
