# Sourced by the scripts that run Windows programs under Wine: where Wine is, and a
# fresh prefix made ready for them.
wine=${WINE:-$(dpkg -L wine64 | grep -m1 '/wine64$')}
wineserver=${wine%/*}/wineserver

# Creates the prefix DIR and exports WINEPREFIX for it.
new_wine_prefix() {
    export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    "$wine" wineboot --init >/dev/null 2>&1 || true
    # A prefix used before its wineserver had settled failed every TLS check against a
    # CA bundle afterwards.
    "$wineserver" -w
    # Windows has Arial, which the window's style sheet names; Wine has at most a font
    # of the same measures, and falls back to a serif one without this.
    "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ /d 'Liberation Sans' /f \
        >/dev/null 2>&1
    "$wineserver" -w
}

# Ends what a run started: the processes listed in `pids`, the Wine prefix's server, and
# the scratch directory `work` that holds the prefix. For `trap wine_cleanup EXIT`.
wine_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
