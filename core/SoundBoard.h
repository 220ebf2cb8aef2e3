#pragma once

#include "SettingsFileText.h"

#include <QString>
#include <array>

// The eighteen button slots: for each, the path of its wave file and its label.
// Slots are numbered 1 to ButCount, as the buttons are.
class SoundBoard {
public:
    static constexpr int ButCount = 18;

    QString& ButSounds(int i) { return sounds_[slot(i)]; }
    const QString& ButSounds(int i) const { return sounds_[slot(i)]; }
    QString& ButLabels(int i) { return labels_[slot(i)]; }
    const QString& ButLabels(int i) const { return labels_[slot(i)]; }

    // The two files as the load read them, kept until the save, which writes
    // what the run did not change as it was.
    SettingsFileText& soundsRead() { return soundsRead_; }
    const SettingsFileText& soundsRead() const { return soundsRead_; }
    SettingsFileText& labelsRead() { return labelsRead_; }
    const SettingsFileText& labelsRead() const { return labelsRead_; }

private:
    static std::size_t slot(int i);

    std::array<QString, ButCount> sounds_;
    std::array<QString, ButCount> labels_;
    SettingsFileText soundsRead_;
    SettingsFileText labelsRead_;
};
