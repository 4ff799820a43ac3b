// An empty program, linked with the whole of one library of the house and
// nothing but the libraries that library names as its own: a symbol it
// takes from a layer above it, or from one it does not name, fails the link.
int main() { return 0; }
