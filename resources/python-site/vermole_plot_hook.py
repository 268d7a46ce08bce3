"""Hands the figures a script shows to the editor's plot windows.

Imported at start-up through a .pth line, it only installs an import hook: matplotlib and
plotly are not imported here. When a script imports matplotlib.pyplot, its show() saves each
open figure as a PNG file and prints one "<<VERMOLE_PLOT:path>>" line per figure; when it
imports plotly.io, show() writes the figure as a self-contained HTML page and prints
"<<VERMOLE_PLOTLY:path>>". The editor's console turns those lines into plot windows. Paths are
absolute: the windows are opened by the editor, not from the script's folder.
"""

import itertools
import os
import sys

_counter = itertools.count(1)
_folder = None


def _plot_file(suffix):
    global _folder
    if _folder is None:
        import tempfile

        _folder = tempfile.mkdtemp(prefix="vermole-plots-")
    return os.path.join(_folder, "figure-%d%s" % (next(_counter), suffix))


def _announce(tag, path):
    sys.stdout.flush()
    print("<<VERMOLE_%s:%s>>" % (tag, os.path.abspath(path)), flush=True)


def _before_pyplot():
    # The run asks for Tk; figures go to the editor's windows instead, so no Tk window opens.
    # The setting is written directly: matplotlib.use() would call into the pyplot module that
    # is being imported right now, which has no attributes yet.
    if os.environ.get("MPLBACKEND", "TkAgg") == "TkAgg":
        import matplotlib

        matplotlib.rcParams["backend"] = "Agg"


def _patch_pyplot(plt):
    original = plt.show

    def show(*args, **kwargs):
        numbers = plt.get_fignums()
        for number in numbers:
            path = _plot_file(".png")
            plt.figure(number).savefig(path, format="png")
            _announce("PLOT", path)
        if numbers:
            plt.close("all")

    show.__wrapped__ = original
    show.__doc__ = original.__doc__
    plt.show = show


def _patch_plotly(pio):
    original = pio.show

    def show(fig, *args, **kwargs):
        path = _plot_file(".html")
        pio.write_html(fig, path, include_plotlyjs=True, full_html=True)
        _announce("PLOTLY", path)

    show.__wrapped__ = original
    show.__doc__ = original.__doc__
    pio.show = show


_TARGETS = {
    "matplotlib.pyplot": (_before_pyplot, _patch_pyplot),
    "plotly.io": (None, _patch_plotly),
}


class _PatchingLoader:
    def __init__(self, loader, before, after):
        self._loader = loader
        self._before = before
        self._after = after

    def create_module(self, spec):
        return self._loader.create_module(spec)

    def exec_module(self, module):
        if self._before is not None:
            self._before()
        self._loader.exec_module(module)
        try:
            self._after(module)
        except Exception as e:  # a figure library of another shape: leave it as it is
            print("vermole: plots not redirected: %s" % e, file=sys.stderr)

    def __getattr__(self, name):
        return getattr(self._loader, name)


class _Finder:
    def find_spec(self, name, path=None, target=None):
        if name not in _TARGETS:
            return None
        for finder in sys.meta_path:
            if finder is self or not hasattr(finder, "find_spec"):
                continue
            spec = finder.find_spec(name, path, target)
            if spec is not None:
                break
        else:
            return None
        if spec.loader is None or not hasattr(spec.loader, "exec_module"):
            return spec
        before, after = _TARGETS[name]
        spec.loader = _PatchingLoader(spec.loader, before, after)
        return spec


if not any(isinstance(f, _Finder) for f in sys.meta_path):
    sys.meta_path.insert(0, _Finder())
