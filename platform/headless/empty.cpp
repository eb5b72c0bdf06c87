// The headless ui lands here.
