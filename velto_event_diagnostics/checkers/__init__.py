from .checker import Checker

# Checker is bound before any checker module is imported below: some of them
# take it from this package while they load.
