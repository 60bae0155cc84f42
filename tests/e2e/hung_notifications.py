'''A python3-dbusmock template: a notification server that owns its name and
never answers in time. Each call holds the mock for a minute (the harness
ends it sooner), so every question to it waits out the caller's timeout.'''

BUS_NAME = 'org.freedesktop.Notifications'
MAIN_OBJ = '/org/freedesktop/Notifications'
MAIN_IFACE = 'org.freedesktop.Notifications'
SYSTEM_BUS = False

HANG = '__import__("time").sleep(60)'


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('GetCapabilities', '', 'as', HANG),
        ('Notify', 'susssasa{sv}i', 'u', HANG),
    ])
