// Nothing of its own: the target exists to build the test programs' precompiled headers.
