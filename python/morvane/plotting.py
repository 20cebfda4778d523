# SPDX-License-Identifier: Apache-2.0
"""Figures of the results with matplotlib.

Each function draws on the axes given, or on a figure of its own (a
``matplotlib.figure.Figure``, made without pyplot, so that no display and
no backend is needed), saves it when a path is given, and returns the
figure.
"""

import numpy as np


def _axes(ax):
    if ax is not None:
        return ax.figure, ax
    from matplotlib.figure import Figure
    figure = Figure(figsize=(7.0, 4.5), layout="constrained")
    return figure, figure.add_subplot()


def _done(figure, path):
    if path is not None:
        figure.savefig(path, dpi=110)
    return figure


def plot_column(result, path=None, ax=None):
    """The chromatogram: every component's outlet, the analytic first
    moments marked."""
    figure, ax = _axes(ax)
    for k, name in enumerate(result.names):
        line, = ax.plot(result.times, result.outlet[k], label=name)
        if result.outlet_error is not None:
            ax.fill_between(result.times, result.outlet[k] - result.outlet_error[k],
                            result.outlet[k] + result.outlet_error[k], color=line.get_color(), alpha=0.25,
                            linewidth=0)
        if k < len(result.peaks):
            ax.axvline(result.peaks[k].analytic_moment, color=line.get_color(), linestyle=":", linewidth=1)
    ax.set_xlabel("time [s]")
    ax.set_ylabel("outlet concentration [mol/m3]")
    ax.set_title(f"Outlet of the column ({result.method})")
    ax.legend()
    return _done(figure, path)


def plot_smb(result, path=None, ax=None):
    """The axial profile along the loop at the end of a switch interval,
    the ports marked."""
    figure, ax = _axes(ax)
    for k, name in enumerate(result.names):
        ax.plot(result.profile_z, result.profile[k], label=name)
    top = float(np.nanmax(result.profile)) if result.profile.size else 1.0
    for place, port in zip(result.port_place, ("desorbent", "extract", "feed", "raffinate")):
        ax.axvline(place, color="grey", linestyle="--", linewidth=1)
        ax.annotate(port, (place, top), xytext=(3, -12), textcoords="offset points", fontsize=8,
                    rotation=90, va="top")
    ax.set_xlim(0.0, float(result.profile_z[-1]) if result.profile_z.size else 1.0)
    ax.set_xlabel("position along the loop from the desorbent inlet [m]")
    ax.set_ylabel("concentration [mol/m3]")
    ax.set_title("Axial profile at the cyclic steady state" if result.steady_method == "direct"
                 else "Axial profile at the end of the last cycle")
    ax.legend()
    return _done(figure, path)


def plot_scan(result, path=None, ax=None):
    """The purity map, min(extract, raffinate purity), over the grid, the
    region of equilibrium theory on it where the axes are m2 and m3, and
    the best point meeting the target."""
    figure, ax = _axes(ax)
    x, y = result.x_values, result.y_values
    purity = result.grid("purity")
    if len(x) > 1 and len(y) > 1:
        mesh = ax.pcolormesh(x, y, purity, shading="nearest", vmin=max(0.5, float(np.nanmin(purity))
                                                                         if np.isfinite(purity).any() else 0.5),
                             vmax=1.0, cmap="viridis")
        figure.colorbar(mesh, ax=ax, label="min(extract, raffinate) purity")
        if np.isfinite(purity).sum() > 3:
            contour = ax.contour(x, y, purity, levels=[result.target], colors="white", linewidths=1)
            ax.clabel(contour, fmt={result.target: f"{result.target:g}"}, fontsize=8)
    else:
        ax.scatter(result.columns["x"], result.columns["y"], c=result.columns["purity"], cmap="viridis")
    if result.region is not None:
        r = result.region
        m2, m3 = (r.m2, r.m3) if result.x_name == "m2" else (r.m3, r.m2)
        ax.plot(m2, m3, color="red", linewidth=1.5, label="complete separation (equilibrium theory)")
    if len(x) > 1 and len(y) > 1:
        # The map's extent; the region's outline is cut off at its edges.
        dx, dy = (x[-1] - x[0]) / (len(x) - 1) / 2, (y[-1] - y[0]) / (len(y) - 1) / 2
        ax.set_xlim(min(x[0], x[-1]) - abs(dx), max(x[0], x[-1]) + abs(dx))
        ax.set_ylim(min(y[0], y[-1]) - abs(dy), max(y[0], y[-1]) + abs(dy))
    if result.best is not None:
        ax.plot([result.best.x], [result.best.y], marker="*", color="orange", markersize=12, linestyle="none",
                label="best point")
    ax.set_xlabel(result.x_label)
    ax.set_ylabel(result.y_label)
    ax.set_title("Purity of the products over the scan" + (" (cancelled)" if result.cancelled else ""))
    if ax.get_legend_handles_labels()[0]:
        ax.legend(loc="lower right", fontsize=8)
    return _done(figure, path)


def plot_fit(run, path=None):
    """A measured run (points) with its fitted outlet (lines), and the
    residuals beneath."""
    from matplotlib.figure import Figure
    figure = Figure(figsize=(7.0, 5.5), layout="constrained")
    top, bottom = figure.subplots(2, 1, sharex=True, height_ratios=[3, 1])
    for k in range(run.measured.shape[0]):
        points = top.plot(run.times, run.measured[k], ".", markersize=2, alpha=0.5)[0]
        top.plot(run.times, run.fitted[k], color=points.get_color(), linewidth=1.4)
        bottom.plot(run.times, run.fitted[k] - run.measured[k], ".", markersize=2, color=points.get_color())
    bottom.axhline(0.0, color="black", linewidth=0.8)
    top.set_ylabel("outlet [mol/m3]")
    top.set_title(f"measured (points) and fitted (lines): {run.source}")
    bottom.set_ylabel("fitted - measured")
    bottom.set_xlabel("time [s]")
    return _done(figure, path)
