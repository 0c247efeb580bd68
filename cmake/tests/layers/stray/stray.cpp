// In no package.
