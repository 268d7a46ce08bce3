#!/usr/bin/python3
"""Cuts the icon font down to the icons the page draws.

Material Symbols draws an icon for a name typed in its face ("home" becomes the house) through
ligatures. Usage:

  subset-icon-font.py names FONT
      prints every name the font has an icon for, one a line
  subset-icon-font.py subset FONT OUT NAMES_FILE [AXIS=VALUE ...]
      writes a WOFF2 font with only the icons named in NAMES_FILE (one a line), the letters that
      spell them, and the variation axes pinned to the values given (an axis left out stays
      variable); then reads OUT back and fails when a name does not turn into its icon there.

Debian's python3 is used, as Debian's fonttools installs its library for that interpreter only.
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer


def ligature_tables(font):
    """Every ligature table of the font's GSUB (extension lookups unwrapped)."""
    gsub = font["GSUB"].table
    for lookup in gsub.LookupList.Lookup:
        for table in lookup.SubTable:
            if lookup.LookupType == 7:
                table = table.ExtSubTable
            if hasattr(table, "ligatures"):
                yield table


def icon_names(font):
    """{name: icon glyph}: the names the font spells into an icon."""
    char_of = {glyph: chr(code) for code, glyph in font.getBestCmap().items()}
    names = {}
    for table in ligature_tables(font):
        for first, ligatures in table.ligatures.items():
            for lig in ligatures:
                parts = [first] + list(lig.Component)
                if all(p in char_of for p in parts):
                    names.setdefault("".join(char_of[p] for p in parts), lig.LigGlyph)
    return names


def keep_only(font, wanted_glyphs):
    """Drops every ligature whose icon is not wanted, so that the subsetter's closure over the
    layout tables does not bring back every icon spelled with the letters kept."""
    for table in ligature_tables(font):
        for first in list(table.ligatures):
            kept = [lig for lig in table.ligatures[first] if lig.LigGlyph in wanted_glyphs]
            if kept:
                table.ligatures[first] = kept
            else:
                del table.ligatures[first]


def main(argv):
    if len(argv) >= 3 and argv[1] == "names":
        for name in sorted(icon_names(TTFont(argv[2]))):
            print(name)
        return 0
    if len(argv) < 5 or argv[1] != "subset":
        print(__doc__, file=sys.stderr)
        return 2
    source, out, names_file = argv[2], argv[3], argv[4]
    axes = {}
    for pin in argv[5:]:
        tag, _, value = pin.partition("=")
        axes[tag] = float(value)
    with open(names_file, encoding="utf-8") as f:
        wanted = [line.strip() for line in f if line.strip()]

    font = TTFont(source)
    available = icon_names(font)
    unknown = [n for n in wanted if n not in available]
    if unknown:
        print("no icon in the font for: " + " ".join(unknown), file=sys.stderr)
        return 1
    glyphs = {available[n] for n in wanted}
    keep_only(font, glyphs)
    if axes:
        font = instancer.instantiateVariableFont(font, axes)

    letters = sorted({c for n in wanted for c in n})
    options = subset.Options()
    options.layout_features = ["*"]
    options.flavor = "woff2"
    options.name_IDs = ["*"]
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(glyphs=sorted(glyphs), unicodes=[ord(c) for c in letters])
    subsetter.subset(font)
    subset.save_font(font, out, options)

    written = icon_names(TTFont(out))
    lost = [n for n in wanted if n not in written]
    if lost:
        print("the cut font lost the icons: " + " ".join(lost), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
