// A tool in no role's folder.
