#!/usr/bin/env python3
"""The bundle's documents stand alone.

Packs the product as tools/package.sh does, unpacks the archive into an empty
folder and reads every Markdown file of its share/doc/: each link must reach a file of
the bundle (and a heading of it, for a link with a #fragment), each path in
backticks must name a file or folder of the bundle, and every document must
be reachable from the README by links. A reader who has only the bundle can
follow everything the documents point at.

    doc_links_test.py SOURCE_ROOT BUILD_DIR     (packs and checks)
    doc_links_test.py --unpacked FOLDER         (checks an unpacked bundle)
"""
import glob
import os
import re
import subprocess
import sys
import tempfile
import zipfile

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_LINK = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)", re.M)
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.S)
FENCE = re.compile(r"^(\s*)(```|~~~)")
# A path as a document names one: words joined by slashes, relative, no
# variable, option, address or glob a shell would expand.
PATH = re.compile(r"^[A-Za-z_][A-Za-z0-9_.+-]*(/[A-Za-z0-9_.+-]+)*/?$")
SCHEME = re.compile(r"^[a-z][a-z0-9+.-]*:", re.I)


def prose_lines(text):
    """The lines outside fenced and indented code blocks, with their numbers:
    a block is commands and code, whose paths are the reader's own."""
    fenced = None
    previous_blank = True
    indented = False
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if fenced:
            if match and match.group(2) == fenced:
                fenced = None
            continue
        if match:
            fenced = match.group(2)
            continue
        blank = line.strip() == ""
        indented = (line.startswith("    ") or line.startswith("\t")) and (previous_blank or indented) and not blank \
            or indented and blank
        previous_blank = blank
        if not indented:
            yield number, line


def anchors(path):
    """The fragments a heading of the file answers to, as Markdown viewers
    make them: lower case, punctuation dropped, spaces as hyphens."""
    found = set()
    with open(path, encoding="utf-8") as file:
        for number, line in prose_lines(file.read()):
            match = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
            if not match:
                continue
            slug = re.sub(r"[^\w\- ]", "", match.group(1).replace("`", "").lower()).replace(" ", "-")
            candidate, count = slug, 1
            while candidate in found:
                candidate, count = "%s-%d" % (slug, count), count + 1
            found.add(candidate)
    return found


class Bundle:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.problems = []
        self.linked = {}  # document -> documents it links

    def inside(self, path):
        real = os.path.realpath(path)
        return real == self.root or real.startswith(self.root + os.sep)

    def documents(self):
        """The project's documents; the web viewer's own files in bin/web
        are its makers'."""
        return sorted(glob.glob(os.path.join(self.root, "share", "doc", "**", "*.md"), recursive=True))

    def report(self, document, number, what):
        self.problems.append("%s:%d: %s" % (os.path.relpath(document, self.root), number, what))

    def check_link(self, document, number, target):
        if not target or SCHEME.match(target):
            return
        name, _, fragment = target.partition("#")
        path = os.path.normpath(os.path.join(os.path.dirname(document), name)) if name else document
        if not self.inside(path):
            self.report(document, number, "link %s leaves the bundle" % target)
        elif not os.path.exists(path):
            self.report(document, number, "link %s: no such file in the bundle" % target)
        elif fragment and path.endswith(".md") and fragment not in anchors(path):
            self.report(document, number, "link %s: %s has no heading #%s" %
                        (target, os.path.relpath(path, self.root), fragment))
        elif path.endswith(".md"):
            self.linked.setdefault(document, set()).add(os.path.realpath(path))

    def check_path(self, document, number, span):
        """A path in backticks names something in the bundle: beside the
        document, or from the bundle's top (bin/, lib/, include/)."""
        if not PATH.match(span) or "/" not in span or re.match(r"^[\d.]+/", span):
            return
        for base in (os.path.dirname(document), self.root):
            if os.path.exists(os.path.join(base, span)):
                return
        self.report(document, number, "`%s` names nothing in the bundle" % span)

    def check(self, document):
        with open(document, encoding="utf-8") as file:
            text = file.read()
        for number, line in prose_lines(text):
            targets = [match.group(1) for match in LINK.finditer(line)]
            targets += [match.group(1) for match in REFERENCE_LINK.finditer(line)]
            for target in targets:
                self.check_link(document, number, target)
            for match in CODE_SPAN.finditer(line):
                span = match.group(2).strip()
                if span not in targets:  # a link's own text, checked as the link
                    self.check_path(document, number, span)

    def check_reachable(self):
        readmes = [d for d in self.documents() if os.path.basename(d) == "README.md"]
        if len(readmes) != 1:
            self.problems.append("the bundle has %d README.md files, not one" % len(readmes))
            return
        seen, todo = set(), [os.path.realpath(readmes[0])]
        while todo:
            document = todo.pop()
            if document not in seen:
                seen.add(document)
                todo.extend(self.linked.get(document, ()))
        for document in self.documents():
            if os.path.realpath(document) not in seen:
                self.problems.append("%s: no link from the README leads to it" % os.path.relpath(document, self.root))

    def run(self):
        documents = self.documents()
        for document in documents:
            self.check(document)
        self.check_reachable()
        for problem in self.problems:
            print("FAILED: " + problem)
        print("%d documents, %d problems" % (len(documents), len(self.problems)))
        return 1 if self.problems else 0


def packed_bundle(source, build, work):
    environment = dict(os.environ, VORLIX_BUILD_DIR=build)
    subprocess.run(["bash", os.path.join(source, "tools", "package.sh"), "--no-build", work], check=True,
                   env=environment, stdout=subprocess.DEVNULL)
    archive, = [path for path in glob.glob(os.path.join(work, "vorlix-*-win32.zip")) if "-debug" not in path]
    with zipfile.ZipFile(archive) as packed:
        packed.extractall(os.path.join(work, "unpacked"))
    return os.path.join(work, "unpacked", os.path.basename(archive)[:-len(".zip")])


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "--unpacked":
        return Bundle(arguments[1]).run()
    if len(arguments) != 2:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as work:
        return Bundle(packed_bundle(arguments[0], arguments[1], work)).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
