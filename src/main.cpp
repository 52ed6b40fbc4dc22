// Placeholder entry until the host platform exists.
int main() { return 1; }
