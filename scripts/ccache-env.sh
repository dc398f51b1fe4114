# Sourced by the build scripts: lets ccache share results between clones of the tree and with
# precompiled headers. Values already in the environment win.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"  # four build trees (programs, ASan, TSan, fuzz) outgrow the 5 GB default
