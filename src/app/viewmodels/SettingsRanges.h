#pragma once

namespace qb {

// The limits of one numeric field of the settings window. The view model's normalisers
// and the window's fields both read them, so what a field lets the user type is what
// the model stores.
struct SettingsRange {
    double minimum;
    double maximum;
    double step;
    int decimals;
    // An emptied field stands for this value.
    double fallback;
};

struct SettingsRanges {
    static constexpr SettingsRange connectTimeout{0.1, 600, 1, 1, 10};
    static constexpr SettingsRange transferTimeout{0.5, 600, 1, 1, 3};
    static constexpr SettingsRange networkMountTimeout{1, 120, 1, 1, 10};
    static constexpr SettingsRange rowSpacing{0, 20, 1, 0, 4};
    static constexpr SettingsRange directoryHistoryLimit{5, 100, 5, 0, 20};
    static constexpr SettingsRange retries{0, 100, 1, 0, 3};
    // Empty is the system size, 0.
    static constexpr SettingsRange fontSize{8, 32, 1, 0, 0};
};

} // namespace qb
