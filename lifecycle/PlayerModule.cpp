#include "PlayerModule.h"

#include "SoundPlayerModule.h"

#include <QDir>
#include <QPluginLoader>

std::unique_ptr<SoundPlayer> PlayerModule::load(const QString& programDir) {
    const QString file = path(programDir);
    QPluginLoader loader(file);
    // Never unloaded: the player it makes lives until the end of the run.
    auto* module = qobject_cast<SoundPlayerModule*>(loader.instance());
    if (!module) {
        const QString reason = loader.isLoaded()
                                   ? QStringLiteral("it is not Vexaphone's sound player module")
                                   : loader.errorString();
        qWarning("Vexaphone plays no sound: cannot load %s: %s", qPrintable(file),
                 qPrintable(reason));
        return nullptr;
    }
    return module->makePlayer();
}

QString PlayerModule::path(const QString& programDir) {
    return QDir(programDir).filePath(QStringLiteral(VEXAPHONE_PLAYER_MODULE));
}
