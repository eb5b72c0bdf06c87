// The simulated bench lands here.
