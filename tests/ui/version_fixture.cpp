// A program that does nothing: the build gives each copy of it a version
// record of its own (or none) for the version text tests.
int main() { return 0; }
