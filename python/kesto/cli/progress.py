"""The progress line: one self-overwriting status line on stderr."""

from __future__ import annotations

import time
from typing import IO

from .run import PROG


class Progress:
    """One self-overwriting status line on stderr, only when stderr is a terminal."""

    def __init__(self, stream: IO[str]) -> None:
        self._stream = stream
        self._active = stream.isatty()
        self._start = time.monotonic()
        self._width = 0

    def __call__(self, message: str) -> None:
        if self._active:
            line = f"{PROG}: {message} ({time.monotonic() - self._start:.1f} s)"
            self._stream.write("\r" + line.ljust(self._width))
            self._stream.flush()
            self._width = len(line)

    def done(self) -> None:
        if self._active and self._width:
            self._stream.write("\r" + " " * self._width + "\r")
            self._stream.flush()
            self._width = 0
