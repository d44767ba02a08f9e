// Keeps each test support library non-empty, whatever its area holds.
