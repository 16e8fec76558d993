#pragma once
// Helpers the other GTK-based back ends share with the shell.
