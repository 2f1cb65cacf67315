// Writes the synthetic demo/test table directory (placeholder).
int main() { return 0; }
