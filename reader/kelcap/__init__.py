"""kelcap - reads the capture files that kel writes and turns them into reports and views."""
__version__ = "1.0.0"
