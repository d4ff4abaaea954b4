#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Mounts a file system straight from its image file, read-only, by the
mount system call itself: mount(8) would attach a loop device first.

  mount_file.py SOURCE TARGET TYPE
"""
import ctypes
import os
import sys

MS_RDONLY = 1


def main():
    source, target, kind = sys.argv[1:4]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.mount(source.encode(), target.encode(), kind.encode(), MS_RDONLY, None) != 0:
        sys.exit("mount %s: %s" % (source, os.strerror(ctypes.get_errno())))


if __name__ == "__main__":
    main()
