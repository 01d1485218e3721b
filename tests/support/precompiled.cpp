// Compiles the precompiled GoogleTest header that every test target reuses.
