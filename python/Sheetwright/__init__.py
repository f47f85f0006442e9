"""Workbook writer used by the Excel reports (a thin layer over xlsxwriter)."""
