/** The deployment values fixed when the front end was built. */
export const deployment: OrvexDeployment = Object.freeze({ ...__ORVEX_DEPLOYMENT__ });
