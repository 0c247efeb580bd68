// A test seam.
