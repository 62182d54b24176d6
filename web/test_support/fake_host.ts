// The host's page API as a test stands it up: its commands answered by `invoke`, channels that
// hold a handler, and events that never arrive.

export function fakeHostApi(invoke: OrvexHostApi['invoke'] = async () => null): OrvexHostApi {
  return {
    invoke,
    Channel: class {
      onmessage: (message: unknown) => void = () => {};
    },
    listen: async () => () => {},
  };
}
