"""Velmora: credit-risk scorecard toolkit."""
