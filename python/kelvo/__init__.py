"""kelvo: image augmentation with a native engine."""

from kelvo._kelvo import __version__

__all__ = ["__version__"]
