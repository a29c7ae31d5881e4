"""One family of exceptions for everything the package refuses or the scanner fails."""

from __future__ import annotations


class Error(Exception):
    """Base of every error of the package.

    ``code`` is the library's own result when a library call failed (for
    example Write_Data_Files' 3, or Scanner_Cmd's 0), else None.
    """

    def __init__(self, message: str, code: int | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.code = code

    def __str__(self) -> str:
        return self.message if self.code is None else f"{self.message} (library result {self.code})"


class NoScannerError(Error):
    """No scanner was found or it could not be opened."""


class DeviceError(Error):
    """A scanner command or library call failed."""


class FeederEmptyError(DeviceError):
    """The feeder held no document."""


class FileError(Error):
    """An image file or its folder could not be written."""


class MisreadError(Error):
    """The MICR line was not read, or could not be split into its fields.

    ``status`` is the scanner's MICR status character when there was one.
    """

    def __init__(self, message: str, code: int | None = None, status: str | None = None) -> None:
        super().__init__(message, code)
        self.status = status
