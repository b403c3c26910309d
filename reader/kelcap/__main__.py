"""python3 -m kelcap: the command line."""
import sys

from .cli import main

sys.exit(main())
